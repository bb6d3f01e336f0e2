// Runs the product's start-up work in a process of its own, so that tests can
// run it as an unprivileged user. Arguments:
//   product         load the folders and construct Pictavo
//   profile         as product, then the profile with its defaults
// The lines that the program writes appear on standard output.
#include "products.h"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    try {
        load_common();
        const Pictavo product;
        if (std::strcmp(argv[1], "profile") == 0) {
            Profile::Record defaults = {{"output_path", product.output_path().toStdString()}};
            const Profile profile(product, defaults);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
