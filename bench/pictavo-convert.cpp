// Runs one conversion from the command line, for benchmarks and side-by-side
// checks against other tools:
//   pictavo-convert SRC DST              the ICO file (image2icon)
//   pictavo-convert --optimize SRC DST   the optimised copy (optimizeImage)
//   pictavo-convert --decode-only SRC    decoding alone, to time it apart
// Exit status 0 on success, 1 on failure, 2 on a usage error.

#include "functions/convImage.h"
#include "imaging/decode.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc == 3 && mode == "--decode-only") {
        const auto image = imaging::decode_file(argv[2]);
        if (!image) {
            std::fprintf(stderr, "%s\n", image.error().text.c_str());
            return 1;
        }
        return 0;
    }
    if (argc == 4 && mode == "--optimize")
        return optimizeImage(argv[2], argv[3]) ? 0 : 1;
    if (argc == 3 && !mode.starts_with("--"))
        return image2icon(argv[1], argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: pictavo-convert [--optimize] SRC DST\n       pictavo-convert --decode-only SRC\n");
    return 2;
}
