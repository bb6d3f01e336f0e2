#pragma once
// The inner loops of the fast resampler, once in plain C++ and once with
// AVX2 intrinsics for the processors that have it (chosen at run time, so
// the build itself stays generic x86-64). Both do the reference path's
// integer arithmetic, in another order only where integer sums allow it,
// so every variant gives the same samples.

#include <cstddef>
#include <cstdint>

namespace imaging::kernels {

// One axis of a reduction in fixed point. For each output position:
// the first input position, the number of taps, and its weights, padded
// with zeros to a whole number of blocks of 8 (outputs whose windows are
// alike share their weights).
struct Taps {
    const std::int32_t* first;
    const std::int32_t* count;
    const std::int32_t* const* weights;
    int outputs;
};

// A source row is handed over as one int32 plane per channel, `plane_stride`
// apart, each followed by at least `plane_padding` zeros: a window's last
// block of 8 may reach past the row's end, where its weights are zero.
inline constexpr std::size_t plane_padding = 8;

struct Set {
    // out[x × channels + c] = (Σ taps of plane c × weight + half) >> precision,
    // summed in 32 bits (8-bit samples) or 64 bits (16-bit samples).
    void (*horizontal32)(const std::int32_t* planes, std::size_t plane_stride, int channels, const Taps& taps,
                         int precision, std::int32_t* out);
    void (*horizontal64)(const std::int32_t* planes, std::size_t plane_stride, int channels, const Taps& taps,
                         int precision, std::int32_t* out);
    // sums[i] += Σ over r < count of rows[r × row_stride + i] × weights[r], for i < length.
    void (*vertical32)(std::int32_t* sums, const std::int32_t* rows, std::size_t row_stride,
                       const std::int32_t* weights, int count, std::size_t length);
    void (*vertical64)(std::int64_t* sums, const std::int32_t* rows, std::size_t row_stride,
                       const std::int32_t* weights, int count, std::size_t length);
};

const Set& portable();
// Null where the processor (or the build's architecture) lacks AVX2.
const Set* avx2();

} // namespace imaging::kernels
