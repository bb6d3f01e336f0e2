// Runs conversions from the command line, for benchmarks and side-by-side
// checks against other tools:
//   pictavo-convert SRC DST                 the ICO file (image2icon)
//   pictavo-convert --optimize SRC DST      the optimised copy (optimizeImage)
//   pictavo-convert --decode-only SRC       decoding alone, to time it apart
//   pictavo-convert --workers SRC DST ...   ICO files for several pairs, on
//                                           three threads at once, as the
//                                           program's three workers run them
// Exit status 0 on success, 1 on failure, 2 on a usage error.

#include "functions/convImage.h"
#include "imaging/decode.h"

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The pairs go out first come, first served, like jobs from the program's
// queue.
int run_workers(int pairs, char** args)
{
    constexpr int workers = 3;
    std::atomic<int> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> threads;
    for (int k = 0; k < workers; ++k) {
        threads.emplace_back([&] {
            for (int job = next++; job < pairs; job = next++) {
                if (!image2icon(args[2 * job], args[2 * job + 1]))
                    failed = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    return failed ? 1 : 0;
}

} // namespace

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
    if (argc >= 4 && argc % 2 == 0 && mode == "--workers")
        return run_workers((argc - 2) / 2, argv + 2);
    if (argc == 3 && !mode.starts_with("--"))
        return image2icon(argv[1], argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: pictavo-convert [--optimize] SRC DST\n"
                         "       pictavo-convert --decode-only SRC\n"
                         "       pictavo-convert --workers SRC DST [SRC DST]...\n");
    return 2;
}
