#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace imaging {

double lanczos3(double x)
{
    if (x == 0.0)
        return 1.0;
    if (x <= -3.0 || x >= 3.0)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

AxisWeights lanczos_weights(int input, int output)
{
    AxisWeights axis;
    const double scale = double(input) / double(output);
    // Stretching the kernel by the reduction keeps three lobes' worth of
    // output pixels under it, which is what smooths a large reduction.
    const double stretch = std::max(scale, 1.0);
    const double support = 3.0 * stretch;
    axis.taps = int(std::ceil(support)) * 2 + 1;
    axis.first.resize(std::size_t(output));
    axis.count.resize(std::size_t(output));
    axis.weights.assign(std::size_t(output) * std::size_t(axis.taps), 0.0);
    for (int o = 0; o < output; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(int(centre - support + 0.5), 0);
        const int last = std::min(int(centre + support + 0.5), input);
        double* w = &axis.weights[std::size_t(o) * std::size_t(axis.taps)];
        double sum = 0.0;
        for (int x = first; x < last; ++x) {
            w[x - first] = lanczos3((x - centre + 0.5) / stretch);
            sum += w[x - first];
        }
        if (sum != 0.0)
            std::for_each(w, w + (last - first), [sum](double& v) { v /= sum; });
        axis.first[std::size_t(o)] = first;
        axis.count[std::size_t(o)] = last - first;
    }
    return axis;
}

namespace {

// Fixed-point weights: `precision` fraction bits, chosen so that the largest
// sum cannot overflow the accumulator. The normalised Lanczos-3 weights have
// absolute values summing to at most about 1.25, so for 8-bit samples the
// sum stays below 255 × 1.25 × 2^22 < 2^31; 16- and 32-bit samples
// accumulate in 64 bits, where 2^31 × 1.25 × 2^30 < 2^63.
template <class T> struct SampleTraits;
template <> struct SampleTraits<std::uint8_t> {
    using Accumulator = std::int32_t;
    static constexpr int precision = 22;
};
template <> struct SampleTraits<std::uint16_t> {
    using Accumulator = std::int64_t;
    static constexpr int precision = 30;
};
template <> struct SampleTraits<std::int32_t> {
    using Accumulator = std::int64_t;
    static constexpr int precision = 30;
};

template <class T>
struct FixedWeights {
    using Accumulator = typename SampleTraits<T>::Accumulator;
    static constexpr int precision = SampleTraits<T>::precision;
    static constexpr Accumulator half = Accumulator(1) << (precision - 1);

    explicit FixedWeights(const AxisWeights& axis) : taps(axis.taps), first(axis.first), count(axis.count)
    {
        weights.reserve(axis.weights.size());
        for (const double w : axis.weights)
            weights.push_back(static_cast<std::int32_t>(std::lround(w * double(Accumulator(1) << precision))));
    }

    static T clamp(Accumulator sum)
    {
        const Accumulator value = sum >> precision;
        return static_cast<T>(std::clamp<Accumulator>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    }

    int taps;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int32_t> weights;
};

// Rows [row_begin, row_end) of `source` filtered along x into `target`,
// whose row 0 is source row row_begin.
template <class T>
void horizontal_pass(std::span<const T> source, std::size_t source_width, int channels, int row_begin, int row_end,
                     const FixedWeights<T>& w, std::span<T> target)
{
    using Accumulator = typename FixedWeights<T>::Accumulator;
    const std::size_t out_width = w.first.size();
    const std::size_t ch = std::size_t(channels);
    for (int y = row_begin; y < row_end; ++y) {
        const T* in = &source[std::size_t(y) * source_width * ch];
        T* out = &target[std::size_t(y - row_begin) * out_width * ch];
        for (std::size_t x = 0; x < out_width; ++x) {
            const std::int32_t* k = &w.weights[x * std::size_t(w.taps)];
            const T* window = in + std::size_t(w.first[x]) * ch;
            for (std::size_t c = 0; c < ch; ++c) {
                Accumulator sum = FixedWeights<T>::half;
                for (int i = 0; i < w.count[x]; ++i)
                    sum += Accumulator(window[std::size_t(i) * ch + c]) * k[i];
                out[x * ch + c] = FixedWeights<T>::clamp(sum);
            }
        }
    }
}

// Filters along y; `source` row 0 is image row `row_offset`.
template <class T>
void vertical_pass(std::span<const T> source, std::size_t row_samples, int row_offset, const FixedWeights<T>& w,
                   std::span<T> target)
{
    using Accumulator = typename FixedWeights<T>::Accumulator;
    std::vector<Accumulator> sums(row_samples);
    for (std::size_t y = 0; y < w.first.size(); ++y) {
        std::fill(sums.begin(), sums.end(), FixedWeights<T>::half);
        const std::int32_t* k = &w.weights[y * std::size_t(w.taps)];
        for (int i = 0; i < w.count[y]; ++i) {
            const T* in = &source[std::size_t(w.first[y] + i - row_offset) * row_samples];
            for (std::size_t s = 0; s < row_samples; ++s)
                sums[s] += Accumulator(in[s]) * k[i];
        }
        T* out = &target[y * row_samples];
        for (std::size_t s = 0; s < row_samples; ++s)
            out[s] = FixedWeights<T>::clamp(sums[s]);
    }
}

template <class T>
void lanczos(const Image& source, Image& target)
{
    const Size in = source.size();
    const Size out = target.size();
    const int ch = channels(source.mode());
    const auto pixels = source.samples<T>();
    if (in.width == out.width) {
        // Nothing to do along x: filter along y straight from the source.
        vertical_pass<T>(pixels, source.row_samples(), 0, FixedWeights<T>(lanczos_weights(int(in.height), int(out.height))),
                         target.samples<T>());
        return;
    }
    const FixedWeights<T> across(lanczos_weights(int(in.width), int(out.width)));
    if (in.height == out.height) {
        horizontal_pass<T>(pixels, in.width, ch, 0, int(in.height), across, target.samples<T>());
        return;
    }
    const FixedWeights<T> down(lanczos_weights(int(in.height), int(out.height)));
    // Only the source rows that some output row reads are filtered along x.
    const int row_begin = down.first.front();
    const int row_end = down.first.back() + down.count.back();
    const std::size_t row_samples = target.row_samples();
    std::vector<T> between(row_samples * std::size_t(row_end - row_begin));
    horizontal_pass<T>(pixels, in.width, ch, row_begin, row_end, across, between);
    vertical_pass<T>(between, row_samples, row_begin, down, target.samples<T>());
}

void nearest(const Image& source, Image& target)
{
    const Size in = source.size();
    const Size out = target.size();
    auto positions = [](std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> index(to);
        for (std::uint32_t o = 0; o < to; ++o)
            index[o] = std::min(from - 1, std::uint32_t((o + 0.5) * double(from) / double(to)));
        return index;
    };
    const auto xs = positions(in.width, out.width);
    const auto ys = positions(in.height, out.height);
    const auto pixels = source.samples<std::uint8_t>();
    auto result = target.samples<std::uint8_t>();
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x)
            result[std::size_t(y) * out.width + x] = pixels[std::size_t(ys[y]) * in.width + xs[x]];
}

bool has_alpha(Mode mode)
{
    return mode == Mode::LA || mode == Mode::RGBA;
}

// Colour times alpha, in place; the alpha is the last sample of a pixel.
void premultiply(Image& image)
{
    const std::size_t ch = std::size_t(channels(image.mode()));
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t p = 0; p < samples.size(); p += ch) {
        const unsigned alpha = samples[p + ch - 1];
        for (std::size_t c = 0; c + 1 < ch; ++c)
            samples[p + c] = static_cast<std::uint8_t>((samples[p + c] * alpha + 127) / 255);
    }
}

void unpremultiply(Image& image)
{
    const std::size_t ch = std::size_t(channels(image.mode()));
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t p = 0; p < samples.size(); p += ch) {
        const unsigned alpha = samples[p + ch - 1];
        for (std::size_t c = 0; c + 1 < ch; ++c)
            samples[p + c] = alpha == 0 ? 0
                                        : static_cast<std::uint8_t>(std::min(255u, (samples[p + c] * 255u + alpha / 2) / alpha));
    }
}

} // namespace

Scaler::Scaler(const Image& source) : source_(source)
{
    if (has_alpha(source.mode())) {
        premultiplied_.emplace(source);
        premultiply(*premultiplied_);
    }
}

Image Scaler::scale(Size size) const
{
    if (size == source_.size())
        return source_;
    Image target(source_.mode(), size);
    target.palette = source_.palette;
    target.palette_alpha = source_.palette_alpha;
    target.icc_profile = source_.icc_profile;
    target.transparency = source_.transparency;
    target.comment = source_.comment;
    switch (source_.mode()) {
    case Mode::Bilevel:
    case Mode::P: nearest(source_, target); break;
    case Mode::I16: lanczos<std::uint16_t>(source_, target); break;
    case Mode::I: lanczos<std::int32_t>(source_, target); break;
    default:
        lanczos<std::uint8_t>(premultiplied_ ? *premultiplied_ : source_, target);
        if (premultiplied_)
            unpremultiply(target);
        break;
    }
    return target;
}

} // namespace imaging
