#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <type_traits>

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

// Fixed-point weights with `precision` fraction bits. The normalised
// Lanczos-3 weights have absolute values summing to at most about 1.3, and
// the first pass keeps its overshoot (up to about 1.15 times the sample
// range) for the second. So for 8-bit samples the second pass sums at most
// 1.15 × 255 × 1.3 × 2^20 < 2^29 in 32 bits; 16- and 32-bit samples
// accumulate in 64 bits, where 1.15 × 2^31 × 1.3 × 2^30 < 2^62.
template <class T> struct SampleTraits;
template <> struct SampleTraits<std::uint8_t> {
    using Accumulator = std::int32_t;
    static constexpr int precision = 20;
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

    // The rounded sum as a value of type `Out`: clamped for a final sample,
    // kept whole (overshoot included) between the passes.
    template <class Out>
    static Out narrow(Accumulator sum)
    {
        const Accumulator value = sum >> precision;
        if constexpr (std::is_same_v<Out, Accumulator>)
            return value;
        else
            return static_cast<Out>(
                std::clamp<Accumulator>(value, std::numeric_limits<Out>::min(), std::numeric_limits<Out>::max()));
    }

    int taps;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int32_t> weights;
};

// Interleaved samples of a whole image or of a band of its rows.
template <class T>
struct Plane {
    T* samples;
    std::size_t width;
    std::size_t channels;
    std::size_t row_samples() const { return width * channels; }
};

// Filters rows [row_begin, row_end) of `in` along x into `out`, whose row 0
// is row row_begin.
template <class T, class In, class Out>
void horizontal_pass(Plane<const In> in, int row_begin, int row_end, const FixedWeights<T>& w, Plane<Out> out)
{
    using Accumulator = typename FixedWeights<T>::Accumulator;
    const std::size_t ch = in.channels;
    for (int y = row_begin; y < row_end; ++y) {
        const In* source = in.samples + std::size_t(y) * in.row_samples();
        Out* target = out.samples + std::size_t(y - row_begin) * out.row_samples();
        for (std::size_t x = 0; x < out.width; ++x) {
            const std::int32_t* k = &w.weights[x * std::size_t(w.taps)];
            const In* window = source + std::size_t(w.first[x]) * ch;
            for (std::size_t c = 0; c < ch; ++c) {
                Accumulator sum = FixedWeights<T>::half;
                for (int i = 0; i < w.count[x]; ++i)
                    sum += Accumulator(window[std::size_t(i) * ch + c]) * k[i];
                target[x * ch + c] = FixedWeights<T>::template narrow<Out>(sum);
            }
        }
    }
}

// Filters along y; row 0 of `in` is image row `row_offset`.
template <class T, class In>
void vertical_pass(Plane<const In> in, int row_offset, const FixedWeights<T>& w, Plane<T> out)
{
    using Accumulator = typename FixedWeights<T>::Accumulator;
    const std::size_t row_samples = in.row_samples();
    std::vector<Accumulator> sums(row_samples);
    for (std::size_t y = 0; y < w.first.size(); ++y) {
        std::fill(sums.begin(), sums.end(), FixedWeights<T>::half);
        const std::int32_t* k = &w.weights[y * std::size_t(w.taps)];
        for (int i = 0; i < w.count[y]; ++i) {
            const In* source = in.samples + std::size_t(w.first[y] + i - row_offset) * row_samples;
            for (std::size_t s = 0; s < row_samples; ++s)
                sums[s] += Accumulator(source[s]) * k[i];
        }
        T* target = out.samples + y * row_samples;
        for (std::size_t s = 0; s < row_samples; ++s)
            target[s] = FixedWeights<T>::template narrow<T>(sums[s]);
    }
}

// Separable Lanczos from `in` (size `from`) to `out` (size `to`): along x
// first, over only the source rows that some output row reads, then along
// y. An axis whose size does not change gets no pass.
template <class T>
void lanczos(const T* in, Size from, int channels, T* out, Size to)
{
    using Accumulator = typename FixedWeights<T>::Accumulator;
    const std::size_t ch = std::size_t(channels);
    const Plane<const T> source{in, from.width, ch};
    const Plane<T> target{out, to.width, ch};
    if (from.width == to.width) {
        vertical_pass<T, T>(source, 0, FixedWeights<T>(lanczos_weights(int(from.height), int(to.height))), target);
        return;
    }
    const FixedWeights<T> across(lanczos_weights(int(from.width), int(to.width)));
    if (from.height == to.height) {
        horizontal_pass<T, T, T>(source, 0, int(from.height), across, target);
        return;
    }
    const FixedWeights<T> down(lanczos_weights(int(from.height), int(to.height)));
    const int row_begin = down.first.front();
    const int row_end = down.first.back() + down.count.back();
    std::vector<Accumulator> between(target.row_samples() * std::size_t(row_end - row_begin));
    horizontal_pass<T, T, Accumulator>(source, row_begin, row_end, across, Plane<Accumulator>{between.data(), to.width, ch});
    vertical_pass<T, Accumulator>(Plane<const Accumulator>{between.data(), to.width, ch}, row_begin, down, target);
}

template <class T>
void lanczos(const Image& source, Image& target)
{
    lanczos<T>(source.samples<T>().data(), source.size(), channels(source.mode()), target.samples<T>().data(),
               target.size());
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

// Alpha is the last sample of a pixel. Premultiplied values are kept at 16
// bits, colour × alpha and alpha × 255, so that nothing is lost to rounding
// before the filter and a constant image comes out constant.
std::vector<std::uint16_t> premultiply(const Image& image)
{
    const std::size_t ch = std::size_t(channels(image.mode()));
    const auto samples = image.samples<std::uint8_t>();
    std::vector<std::uint16_t> out(samples.size());
    for (std::size_t p = 0; p < samples.size(); p += ch) {
        const unsigned alpha = samples[p + ch - 1];
        for (std::size_t c = 0; c + 1 < ch; ++c)
            out[p + c] = static_cast<std::uint16_t>(samples[p + c] * alpha);
        out[p + ch - 1] = static_cast<std::uint16_t>(alpha * 255);
    }
    return out;
}

void unpremultiply(const std::vector<std::uint16_t>& premultiplied, Image& image)
{
    const std::size_t ch = std::size_t(channels(image.mode()));
    auto samples = image.samples<std::uint8_t>();
    for (std::size_t p = 0; p < samples.size(); p += ch) {
        const unsigned alpha = std::min<unsigned>(premultiplied[p + ch - 1], 255 * 255);
        for (std::size_t c = 0; c + 1 < ch; ++c)
            samples[p + c] = alpha == 0 ? 0
                                        : static_cast<std::uint8_t>(
                                              std::min(255u, (premultiplied[p + c] * 255u + alpha / 2) / alpha));
        samples[p + ch - 1] = static_cast<std::uint8_t>((alpha + 127) / 255);
    }
}

} // namespace

Scaler::Scaler(const Image& source) : source_(source)
{
    if (has_alpha(source.mode()))
        premultiplied_ = premultiply(source);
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
        if (premultiplied_.empty()) {
            lanczos<std::uint8_t>(source_, target);
        } else {
            std::vector<std::uint16_t> scaled(target.row_samples() * size.height);
            lanczos<std::uint16_t>(premultiplied_.data(), source_.size(), channels(source_.mode()), scaled.data(), size);
            unpremultiply(scaled, target);
        }
        break;
    }
    return target;
}

} // namespace imaging
