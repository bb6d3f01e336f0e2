/*
 * Implements the two kernel sets that the header declares. The plain versions loop tap by tap in
 * 32- or 64-bit sums. The AVX2 versions take each window eight taps at a time, and their
 * horizontal kernels are picked by channel count. Horizontal kernels turn each window of the
 * per-channel int32 planes into one output sample per channel, rounding by adding half and
 * shifting right by `precision`. Vertical kernels only add weighted rows onto the sums they are
 * given. avx2() checks the processor once and returns null when it lacks the instructions, so
 * callers fall back to portable().
 */
#include "imaging/resample_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only where <immintrin.h> is included; without it just the plain set is compiled and avx2()
// returns null.
#define PICTAVO_X86 1
#endif

namespace imaging::kernels {

namespace {

// ---------------------------------------------------------------------------
// Plain C++

template <class Accumulator>
void horizontal_portable(const std::int32_t* planes, std::size_t plane_stride, int channels, const Taps& taps,
                         int precision, std::int32_t* out)
{
    // Rounds to nearest: with precision 14, half is 8192, so a remainder of 8191 rounds down and
    // 8192 rounds up. Precision must be at least 1, or the shift is negative.
    const Accumulator half = Accumulator(1) << (precision - 1);
    for (int x = 0; x < taps.outputs; ++x) {
        const std::int32_t* w = taps.weights[x];
        for (int c = 0; c < channels; ++c) {
            // Plane c starts c × plane_stride samples into `planes`, and the window starts at
            // first[x] within it.
            const std::int32_t* s = planes + std::size_t(c) * plane_stride + taps.first[x];
            Accumulator sum = half;
            // Stops at count[x], so the weights' zero padding and the plane padding are never read
            // here.
            for (int i = 0; i < taps.count[x]; ++i)
                sum += Accumulator(s[i]) * w[i];
            *out++ = static_cast<std::int32_t>(sum >> precision);
        }
    }
}

// Adds onto what `sums` already holds, so one call's rows add to those of earlier calls.
template <class Accumulator>
void vertical_portable(Accumulator* sums, const std::int32_t* rows, std::size_t row_stride,
                       const std::int32_t* weights, int count, std::size_t length)
{
    for (int r = 0; r < count; ++r) {
        const std::int32_t* row = rows + std::size_t(r) * row_stride;
        const Accumulator w = weights[r];
        for (std::size_t i = 0; i < length; ++i)
            sums[i] += Accumulator(row[i]) * w;
    }
}

// Initialised by position, so the order must stay that of Set's members: horizontal32,
// horizontal64, vertical32, vertical64.
constexpr Set portable_set{
    horizontal_portable<std::int32_t>,
    horizontal_portable<std::int64_t>,
    vertical_portable<std::int32_t>,
    vertical_portable<std::int64_t>,
};

#ifdef PICTAVO_X86

// ---------------------------------------------------------------------------
// AVX2. A window is taken 8 taps at a time: one load of weights serves
// every channel's plane. Windows of a 4000-pixel photograph reduced to 16
// pixels are 1500 taps long, of one reduced to 256 about 94.

#define PICTAVO_AVX2 [[gnu::target("avx2")]]

PICTAVO_AVX2 inline __m256i load8(const std::int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The lane sums of four vectors, as one vector of four.
PICTAVO_AVX2 inline __m128i lane_sums(__m256i a, __m256i b, __m256i c, __m256i d)
{
    // hadd works within each 128-bit half; after two rounds lane j of each half holds a partial
    // sum of the j-th argument, and adding the halves gives the four totals in lanes 0 to 3.
    const __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

PICTAVO_AVX2 inline std::int64_t lane_sum64(__m256i a)
{
    // Adds the halves, then the upper 64-bit lane onto the lower, giving the total of all four
    // lanes.
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    return _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair)));
}

// 8-bit samples, 32-bit products and sums.
template <int Channels>
PICTAVO_AVX2 void horizontal32_avx2(const std::int32_t* planes, std::size_t plane_stride, const Taps& taps,
                                     int precision, std::int32_t* out)
{
    const __m128i half = _mm_set1_epi32(std::int32_t(1) << (precision - 1));
    const __m128i shift = _mm_cvtsi32_si128(precision);
    for (int x = 0; x < taps.outputs; ++x) {
        const std::int32_t* w = taps.weights[x];
        const std::int32_t* s = planes + taps.first[x];
        // Rounds up to whole blocks: a count of 94 gives 12 blocks, 96 taps, the last two reaching
        // the zero weights and the plane padding.
        const int blocks = (taps.count[x] + 7) / 8;
        // Always four accumulators, so lane_sums can take four; those past Channels stay zero and
        // are not copied out.
        __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (int b = 0; b < blocks; ++b) {
            const __m256i weights = load8(w + 8 * b);
            for (int c = 0; c < Channels; ++c)
                sum[c] = _mm256_add_epi32(sum[c], _mm256_mullo_epi32(load8(s + std::size_t(c) * plane_stride + 8 * b), weights));
        }
        // Half is added once, after the lanes are summed, as the plain path adds it once; the
        // arithmetic shift keeps negative sums, from the kernel's negative lobes, rounding as >>
        // does.
        const __m128i result = _mm_sra_epi32(_mm_add_epi32(lane_sums(sum[0], sum[1], sum[2], sum[3]), half), shift);
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), result);
        for (int c = 0; c < Channels; ++c)
            *out++ = lanes[c];
    }
}

// 16-bit samples, 64-bit products and sums: even and odd lanes apart,
// since AVX2 multiplies 32 by 32 bits into 64 only in even lanes.
template <int Channels>
PICTAVO_AVX2 void horizontal64_avx2(const std::int32_t* planes, std::size_t plane_stride, const Taps& taps,
                                     int precision, std::int32_t* out)
{
    const std::int64_t half = std::int64_t(1) << (precision - 1);
    for (int x = 0; x < taps.outputs; ++x) {
        const std::int32_t* w = taps.weights[x];
        const std::int32_t* s = planes + taps.first[x];
        const int blocks = (taps.count[x] + 7) / 8;
        __m256i sum[Channels];
        for (auto& v : sum)
            v = _mm256_setzero_si256();
        for (int b = 0; b < blocks; ++b) {
            const __m256i weights = load8(w + 8 * b);
            // Moves each odd weight into the low half of its 64-bit lane, where _mm256_mul_epi32
            // reads it.
            const __m256i odd_weights = _mm256_srli_epi64(weights, 32);
            for (int c = 0; c < Channels; ++c) {
                const __m256i samples = load8(s + std::size_t(c) * plane_stride + 8 * b);
                // _mm256_mul_epi32 multiplies the sign-extended low 32 bits of each 64-bit lane:
                // the even taps here, and the odd ones on the next line after the same shift.
                sum[c] = _mm256_add_epi64(sum[c], _mm256_mul_epi32(samples, weights));
                sum[c] = _mm256_add_epi64(sum[c], _mm256_mul_epi32(_mm256_srli_epi64(samples, 32), odd_weights));
            }
        }
        for (int c = 0; c < Channels; ++c)
            *out++ = static_cast<std::int32_t>((lane_sum64(sum[c]) + half) >> precision);
    }
}

template <void (*One)(const std::int32_t*, std::size_t, const Taps&, int, std::int32_t*),
          void (*Two)(const std::int32_t*, std::size_t, const Taps&, int, std::int32_t*),
          void (*Three)(const std::int32_t*, std::size_t, const Taps&, int, std::int32_t*),
          void (*Four)(const std::int32_t*, std::size_t, const Taps&, int, std::int32_t*)>
void by_channels(const std::int32_t* planes, std::size_t plane_stride, int channels, const Taps& taps, int precision,
                 std::int32_t* out)
{
    switch (channels) {
    case 1: One(planes, plane_stride, taps, precision, out); break;
    case 2: Two(planes, plane_stride, taps, precision, out); break;
    case 3: Three(planes, plane_stride, taps, precision, out); break;
    // Any count other than 1, 2 or 3 takes the four-channel version.
    default: Four(planes, plane_stride, taps, precision, out); break;
    }
}

PICTAVO_AVX2 void vertical32_avx2(std::int32_t* sums, const std::int32_t* rows, std::size_t row_stride,
                                  const std::int32_t* weights, int count, std::size_t length)
{
    std::size_t i = 0;
    // Sixteen sums per step: each broadcast weight serves two vectors, and the sums are loaded and
    // stored once per step, not once per row.
    for (; i + 16 <= length; i += 16) {
        __m256i low = load8(sums + i), high = load8(sums + i + 8);
        for (int r = 0; r < count; ++r) {
            const std::int32_t* row = rows + std::size_t(r) * row_stride + i;
            const __m256i w = _mm256_set1_epi32(weights[r]);
            low = _mm256_add_epi32(low, _mm256_mullo_epi32(load8(row), w));
            high = _mm256_add_epi32(high, _mm256_mullo_epi32(load8(row + 8), w));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 8), high);
    }
    // The last columns, fewer than a full step, go through the plain loop with offset pointers.
    if (i < length)
        vertical_portable<std::int32_t>(sums + i, rows + i, row_stride, weights, count, length - i);
}

PICTAVO_AVX2 void vertical64_avx2(std::int64_t* sums, const std::int32_t* rows, std::size_t row_stride,
                                  const std::int32_t* weights, int count, std::size_t length)
{
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        auto* at = reinterpret_cast<__m256i*>(sums + i);
        __m256i low = _mm256_loadu_si256(at), high = _mm256_loadu_si256(at + 1);
        for (int r = 0; r < count; ++r) {
            const __m256i row = load8(rows + std::size_t(r) * row_stride + i);
            // The weight sign-extends to 64 bits, so the low half that _mm256_mul_epi32 reads is
            // the weight itself.
            const __m256i w = _mm256_set1_epi64x(weights[r]);
            // Each half of one 8-sample load is sign-extended to four 64-bit lanes, feeding eight
            // sums.
            low = _mm256_add_epi64(low, _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(row)), w));
            high = _mm256_add_epi64(high, _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(row, 1)), w));
        }
        _mm256_storeu_si256(at, low);
        _mm256_storeu_si256(at + 1, high);
    }
    if (i < length)
        vertical_portable<std::int64_t>(sums + i, rows + i, row_stride, weights, count, length - i);
}

// The horizontal entries go through by_channels, so the channel count is a template constant
// inside the inner loops.
constexpr Set avx2_set{
    by_channels<horizontal32_avx2<1>, horizontal32_avx2<2>, horizontal32_avx2<3>, horizontal32_avx2<4>>,
    by_channels<horizontal64_avx2<1>, horizontal64_avx2<2>, horizontal64_avx2<3>, horizontal64_avx2<4>>,
    vertical32_avx2,
    vertical64_avx2,
};

#endif

} // namespace

const Set& portable()
{
    return portable_set;
}

const Set* avx2()
{
#ifdef PICTAVO_X86
    // A function-local static: the processor is checked once, on the first call.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? &avx2_set : nullptr;
#else
    return nullptr;
#endif
}

} // namespace imaging::kernels
