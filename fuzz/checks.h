#pragma once
// What every fuzz target asks of a decoded image: its buffers match its
// size, and a small one goes through the writers and reads back the same.
// A broken promise aborts, which the fuzzer and the replayer both report.

#include "imaging/image.h"

#include <cstdint>
#include <span>

namespace fuzz {

// Images up to this many pixels are written again; larger ones would slow
// the fuzzer down without reaching new code.
inline constexpr std::uint64_t rewrite_pixels = 64 * 64;

void check_image(const imaging::Image& image);

// Aborts with `what` on standard error.
[[noreturn]] void fail(const char* what);

// A codec's header probe and full decode on the same bytes: where the decode
// succeeds, the probe must have read the same size.
template <class Probe, class Decode>
void check_codec(std::span<const std::uint8_t> bytes, Probe&& probe, Decode&& decode)
{
    const auto header = probe(bytes);
    const auto image = decode(bytes);
    if (!image)
        return;
    if (!header || header.value() != image.value().size())
        fail("the header probe disagrees with the decoder");
    check_image(image.value());
}

} // namespace fuzz
