// The entry point: runs the icon product.
#include "common.h"
#include "products_main.h"

int main(int, char**)
{
    try {
        platform::bind_missing_std_streams();
        load_common();
        products::main(QStringLiteral("Pictavo"));
    } catch (...) {
        report_escaped("pictavo");
        return 1;
    }
    return 0;
}
