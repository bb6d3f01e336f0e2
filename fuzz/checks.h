#pragma once
// What every fuzz target asks of a decoded image: its buffers match its
// size, and a small one goes through the writers and reads back the same.
// A broken promise aborts, which the fuzzer and the replayer both report.

#include "imaging/image.h"

namespace fuzz {

// Images up to this many pixels are written again; larger ones would slow
// the fuzzer down without reaching new code.
inline constexpr std::uint64_t rewrite_pixels = 64 * 64;

void check_image(const imaging::Image& image);

// Aborts with `what` on standard error.
[[noreturn]] void fail(const char* what);

} // namespace fuzz
