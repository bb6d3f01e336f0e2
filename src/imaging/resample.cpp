#include "imaging/resample.h"

#include "imaging/resample_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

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

namespace {

// The filter of one axis, one output window at a time.
class AxisKernel {
public:
    AxisKernel(int input, int output)
        : input_(input),
          scale_(double(input) / double(output)),
          // Stretching the kernel by the reduction keeps three lobes' worth
          // of output pixels under it, which is what smooths a large
          // reduction.
          stretch_(std::max(scale_, 1.0)),
          support_(3.0 * stretch_),
          taps_(int(std::ceil(support_)) * 2 + 1)
    {
    }

    int taps() const { return taps_; }

    struct Window {
        int first;
        int count;
        int shape; // windows of equal shape have equal weights; -1 where not known
    };

    // The normalised weights of output `o`, written to w[0, count).
    Window weights(int o, double* w)
    {
        const double centre = (o + 0.5) * scale_;
        const int first = std::max(int(centre - support_ + 0.5), 0);
        const int last = std::min(int(centre + support_ + 0.5), input_);
        const std::size_t count = std::size_t(last - first);
        arguments_.resize(count);
        for (int x = first; x < last; ++x)
            arguments_[std::size_t(x - first)] = (x - centre + 0.5) / stretch_;

        // Where the reduction factor is a simple fraction, such as 7.5, the
        // windows repeat along the axis with the very same kernel arguments:
        // their weights are worked out once. Only equal arguments share
        // weights, so the weights are those of the kernel either way.
        const auto key = std::bit_cast<std::uint64_t>(arguments_.front()) ^ count;
        if (const auto found = known_.find(key); found != known_.end() && found->second.arguments == arguments_) {
            std::copy(found->second.weights.begin(), found->second.weights.end(), w);
            return {first, int(count), found->second.shape};
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            w[i] = lanczos3(arguments_[i]);
            sum += w[i];
        }
        if (sum != 0.0)
            std::for_each(w, w + count, [sum](double& v) { v /= sum; });
        constexpr std::size_t kept_windows = 64;
        if (known_.size() >= kept_windows)
            return {first, int(count), -1};
        const int shape = int(known_.size());
        known_.try_emplace(key, Known{arguments_, std::vector<double>(w, w + count), shape});
        return {first, int(count), shape};
    }

private:
    int input_;
    double scale_, stretch_, support_;
    int taps_;

    struct Known {
        std::vector<double> arguments, weights;
        int shape;
    };
    std::vector<double> arguments_;
    std::unordered_map<std::uint64_t, Known> known_;
};

} // namespace

AxisWeights lanczos_weights(int input, int output)
{
    AxisKernel kernel(input, output);
    AxisWeights axis;
    axis.taps = kernel.taps();
    axis.first.resize(std::size_t(output));
    axis.count.resize(std::size_t(output));
    axis.weights.assign(std::size_t(output) * std::size_t(axis.taps), 0.0);
    for (int o = 0; o < output; ++o) {
        const auto window = kernel.weights(o, &axis.weights[std::size_t(o) * std::size_t(axis.taps)]);
        axis.first[std::size_t(o)] = window.first;
        axis.count[std::size_t(o)] = window.count;
    }
    return axis;
}

namespace {

std::int32_t to_fixed(double weight, int precision)
{
    return static_cast<std::int32_t>(std::lround(std::ldexp(weight, precision)));
}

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
            weights.push_back(to_fixed(w, precision));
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

void unpremultiply(std::span<const std::uint16_t> premultiplied, std::span<std::uint8_t> samples, std::size_t ch)
{
    for (std::size_t p = 0; p < samples.size(); p += ch) {
        const unsigned alpha = std::min<unsigned>(premultiplied[p + ch - 1], 255 * 255);
        for (std::size_t c = 0; c + 1 < ch; ++c)
            samples[p + c] = alpha == 0 ? 0
                                        : static_cast<std::uint8_t>(
                                              std::min(255u, (premultiplied[p + c] * 255u + alpha / 2) / alpha));
        samples[p + ch - 1] = static_cast<std::uint8_t>((alpha + 127) / 255);
    }
}

// A blank image of `size` carrying everything of `source` but its pixels.
Image blank_like(const Image& source, Size size)
{
    Image target(source.mode(), size);
    target.palette = source.palette;
    target.palette_alpha = source.palette_alpha;
    target.icc_profile = source.icc_profile;
    target.transparency = source.transparency;
    target.comment = source.comment;
    return target;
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
    Image target = blank_like(source_, size);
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
            unpremultiply(scaled, target.samples<std::uint8_t>(), std::size_t(channels(target.mode())));
        }
        break;
    }
    return target;
}

// ---------------------------------------------------------------------------
// The fast path

namespace {

const kernels::Set* kernels_for(Simd simd)
{
    switch (simd) {
    case Simd::Avx2: return kernels::avx2();
    case Simd::None: break;
    }
    return &kernels::portable();
}

const kernels::Set& kernel_set(Simd simd)
{
    const kernels::Set* set = kernels_for(simd);
    return set ? *set : kernels::portable();
}

} // namespace

bool simd_supported(Simd simd)
{
    return kernels_for(simd) != nullptr;
}

Simd best_simd()
{
    return kernels::avx2() ? Simd::Avx2 : Simd::None;
}

namespace {

// The fixed-point taps of one axis, the reference path's weights laid out
// for the kernels: windows padded with zero weights to whole blocks of 8,
// each shape of window stored once.
struct FixedTaps {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> count;
    std::vector<std::size_t> offset; // of each output's weights
    std::vector<std::int32_t> weights;
    std::vector<const std::int32_t*> windows;

    FixedTaps(std::uint32_t input, std::uint32_t output, int precision) : first(output), count(output), offset(output)
    {
        constexpr std::size_t block = 8;
        if (input == output) {
            // An axis that keeps its size: every output is its input at
            // weight one, which is exactly what skipping the pass gives.
            std::iota(first.begin(), first.end(), 0);
            std::fill(count.begin(), count.end(), 1);
            weights.assign(block, 0);
            weights[0] = std::int32_t(1) << precision;
        } else {
            AxisKernel kernel{int(input), int(output)};
            std::vector<double> window(std::size_t(kernel.taps()));
            // The offset of each shape's weights; the kernel numbers shapes
            // 0, 1, 2, ... as they first come.
            std::vector<std::size_t> stored;
            for (std::size_t o = 0; o < output; ++o) {
                const auto [at, taps, shape] = kernel.weights(int(o), window.data());
                first[o] = at;
                count[o] = taps;
                if (shape >= 0 && std::size_t(shape) < stored.size()) {
                    offset[o] = stored[std::size_t(shape)];
                    continue;
                }
                offset[o] = weights.size();
                if (shape >= 0)
                    stored.push_back(offset[o]);
                std::transform(window.begin(), window.begin() + taps, std::back_inserter(weights),
                               [precision](double w) { return to_fixed(w, precision); });
                weights.resize((weights.size() + block - 1) / block * block, 0);
            }
        }
        windows.reserve(output);
        for (const std::size_t at : offset)
            windows.push_back(weights.data() + at);
    }

    kernels::Taps view() const
    {
        return {first.data(), count.data(), windows.data(), int(first.size())};
    }
};

// One source row as int32 planes, one per channel; "LA" and "RGBA"
// premultiplied as the reference premultiplies them.
template <class T, int Channels, bool Alpha>
void to_planes(const T* row, std::size_t width, std::int32_t* planes, std::size_t stride)
{
    for (std::size_t x = 0; x < width; ++x, row += Channels) {
        if constexpr (Alpha) {
            const std::int32_t alpha = row[Channels - 1];
            for (int c = 0; c + 1 < Channels; ++c)
                planes[std::size_t(c) * stride + x] = row[c] * alpha;
            planes[std::size_t(Channels - 1) * stride + x] = alpha * 255;
        } else {
            for (int c = 0; c < Channels; ++c)
                planes[std::size_t(c) * stride + x] = row[c];
        }
    }
}

// One source row, whose samples begin at `row`, as planes.
void row_to_planes(Mode mode, const std::uint8_t* row, std::size_t width, std::int32_t* planes, std::size_t stride)
{
    switch (mode) {
    case Mode::L: to_planes<std::uint8_t, 1, false>(row, width, planes, stride); break;
    case Mode::LA: to_planes<std::uint8_t, 2, true>(row, width, planes, stride); break;
    case Mode::RGB: to_planes<std::uint8_t, 3, false>(row, width, planes, stride); break;
    case Mode::RGBA: to_planes<std::uint8_t, 4, true>(row, width, planes, stride); break;
    default: to_planes<std::uint16_t, 1, false>(reinterpret_cast<const std::uint16_t*>(row), width, planes, stride); break;
    }
}

} // namespace

struct MultiScaler::Target {
    explicit Target(Size scaled) : size(scaled) {}

    Size size;
    std::size_t row_samples = 0;
    std::once_flag prepared;
    // Set by prepare(), read-only afterwards.
    std::unique_ptr<FixedTaps> across, down;
    std::uint32_t row_begin = 0, row_end = 0; // the source rows that the output reads
    std::optional<Image> image;

    // Guards everything below. The sums collect every band's share of each
    // output row, from zero (the rounding half is added when a row is
    // narrowed, so that no page of them is touched before a band reaches
    // it); a row is final once the bands of its whole window are in.
    std::mutex mutex;
    std::span<std::int32_t> sums32;
    std::span<std::int64_t> sums64;
    std::vector<bool> merged;        // per band of source rows
    std::uint32_t merged_rows = 0;   // source rows [0, merged_rows) are all in
    std::uint32_t final_rows = 0;    // output rows whose windows are all in
    std::uint32_t published = 0;     // output rows narrowed and passed on
    bool publishing = false;         // a thread is narrowing and passing rows on
};

// A band's source rows, when the feeder fills bands, and a task's scratch:
// kept from band to band, since fresh buffers every time would mean fresh
// page faults every time.
struct MultiScaler::Slot {
    std::uint8_t* band = nullptr;   // the band's source rows, where the feeder fills bands
    std::int32_t* planes = nullptr; // one source row, a plane per channel
    std::int32_t* rows = nullptr;   // the band's rows filtered along x, for every size
};

bool MultiScaler::handles(Mode mode)
{
    return mode == Mode::L || mode == Mode::LA || mode == Mode::RGB || mode == Mode::RGBA || mode == Mode::I16;
}

MultiScaler::MultiScaler(Mode mode, Size source, std::vector<Size> sizes, RowsDone done, Simd simd,
                         ThreadPool& pool)
    : mode_(mode),
      source_(source),
      channels_(channels(mode)),
      row_bytes_(std::size_t(source.width) * std::size_t(channels_) * std::size_t(sample_bytes(mode))),
      wide_(mode != Mode::L && mode != Mode::RGB),
      // The reference path's precisions for 8- and 16-bit samples.
      precision_(wide_ ? 30 : 20),
      simd_(simd_supported(simd) ? simd : Simd::None),
      done_(std::move(done)),
      band_limit_(pool.threads() + 2),
      group_(pool)
{
    for (const Size size : sizes) {
        targets_.push_back(std::make_unique<Target>(size));
        filtered_samples_ += std::size_t(band_rows) * size.width * std::size_t(channels_);
    }
    // The weights are worked out on the pool while the first rows decode.
    for (auto& target : targets_)
        group_.run([this, t = target.get()] { prepare(*t); });
}

MultiScaler::~MultiScaler()
{
    cancelled_ = true;
    group_.join();
}

void MultiScaler::prepare(Target& target)
{
    std::call_once(target.prepared, [&] {
        const std::size_t ch = std::size_t(channels_);
        target.across = std::make_unique<FixedTaps>(source_.width, target.size.width, precision_);
        target.down = std::make_unique<FixedTaps>(source_.height, target.size.height, precision_);
        target.row_begin = std::uint32_t(target.down->first.front());
        target.row_end = std::uint32_t(target.down->first.back() + target.down->count.back());
        target.row_samples = std::size_t(target.size.width) * ch;
        const std::size_t samples = target.row_samples * target.size.height;
        if (wide_)
            target.sums64 = memory_.allocate_array<std::int64_t>(samples);
        else
            target.sums32 = memory_.allocate_array<std::int32_t>(samples);
        target.merged.assign((source_.height + band_rows - 1) / band_rows, false);
        target.image.emplace(mode_, target.size);
    });
}

void MultiScaler::add_rows(const void* samples, std::uint32_t end)
{
    end = std::min(end, source_.height);
    const auto* bytes = static_cast<const std::uint8_t*>(samples);
    while (added_ < end && (end - added_ >= band_rows || end == source_.height)) {
        const std::uint32_t first = added_, last = std::min(end, first + band_rows);
        group_.run([this, rows = bytes + first * row_bytes_, first, last] {
            Slot& scratch = take_slot();
            const Returned returned{*this, scratch};
            filter_band(rows, first, last, scratch);
        });
        added_ = last;
    }
}

void* MultiScaler::band(std::uint32_t first)
{
    if (filling_ || first != added_ || first >= source_.height)
        throw std::logic_error("MultiScaler: bands must be filled in order, one at a time");
    filling_ = &take_slot(true);
    if (!filling_->band)
        filling_->band = memory_.allocate_array<std::uint8_t>(row_bytes_ * band_rows).data();
    return filling_->band;
}

void MultiScaler::add_band(std::uint32_t first)
{
    if (!filling_ || first != added_)
        throw std::logic_error("MultiScaler: a band was added that band() did not give");
    const std::uint32_t last = std::min(source_.height, first + band_rows);
    group_.run([this, slot = std::exchange(filling_, nullptr), first, last] {
        const Returned returned{*this, *slot};
        filter_band(slot->band, first, last, *slot);
    });
    added_ = last;
}

MultiScaler::Slot& MultiScaler::take_slot(bool feeder)
{
    std::unique_lock lock(slots_mutex_);
    // Every slot not free is a submitted band, queued or being filtered: the
    // feeder filters a queued one itself, or sleeps until one is done.
    while (feeder && free_.empty() && slots_.size() >= band_limit_) {
        lock.unlock();
        const bool helped = group_.run_one();
        lock.lock();
        if (!helped)
            slot_freed_.wait(lock, [this] { return !free_.empty(); });
    }
    if (free_.empty())
        return *slots_.emplace_back(std::make_unique<Slot>());
    Slot* slot = free_.back();
    free_.pop_back();
    return *slot;
}

void MultiScaler::give_back(Slot& slot)
{
    {
        const std::lock_guard lock(slots_mutex_);
        free_.push_back(&slot);
    }
    slot_freed_.notify_one();
}

void MultiScaler::settle() noexcept
{
    if (auto failure = group_.join(); failure && !failure_)
        failure_ = failure;
}

void MultiScaler::filter_band(const std::uint8_t* samples, std::uint32_t begin, std::uint32_t end, Slot& scratch)
{
    if (cancelled_)
        return;
    const kernels::Set& k = kernel_set(simd_);
    const std::size_t ch = std::size_t(channels_);
    const std::size_t width = source_.width;
    const std::size_t plane_stride = width + kernels::plane_padding;

    if (!scratch.planes) {
        scratch.planes = memory_.allocate_array<std::int32_t>(plane_stride * ch).data(); // the padding stays zero
        scratch.rows = memory_.allocate_array<std::int32_t>(filtered_samples_).data();
    }
    std::int32_t* planes = scratch.planes;
    std::int32_t* rows = scratch.rows;
    std::vector<std::size_t> offsets;
    std::size_t needed = 0;
    for (auto& target : targets_) {
        prepare(*target);
        offsets.push_back(needed);
        needed += target->row_samples * (end - begin);
    }

    // Across: each source row once into planes, then into every size.
    for (std::uint32_t y = begin; y < end; ++y) {
        const bool wanted = std::any_of(targets_.begin(), targets_.end(),
                                        [y](const auto& t) { return t->row_begin <= y && y < t->row_end; });
        if (!wanted)
            continue;
        row_to_planes(mode_, samples + (y - begin) * row_bytes_, width, planes, plane_stride);
        for (std::size_t t = 0; t < targets_.size(); ++t) {
            const Target& target = *targets_[t];
            if (y < target.row_begin || y >= target.row_end)
                continue;
            const kernels::Taps taps = target.across->view();
            std::int32_t* out = rows + offsets[t] + (y - begin) * target.row_samples;
            (wide_ ? k.horizontal64 : k.horizontal32)(planes, plane_stride, channels_, taps, precision_, out);
        }
    }

    // Down: this band's share of every output row whose window it meets.
    for (std::size_t t = 0; t < targets_.size(); ++t) {
        Target& target = *targets_[t];
        std::unique_lock lock(target.mutex);
        const std::uint32_t low = std::max(begin, target.row_begin), high = std::min(end, target.row_end);
        const FixedTaps& down = *target.down;
        const std::size_t length = target.row_samples;
        for (std::size_t o = 0; o < target.size.height && low < high; ++o) {
            const auto first = std::uint32_t(down.first[o]);
            const std::uint32_t a = std::max(low, first), b = std::min(high, first + std::uint32_t(down.count[o]));
            if (a >= b)
                continue;
            const std::int32_t* window = rows + offsets[t] + (a - begin) * length;
            const std::int32_t* weights = down.windows[o] + (a - first);
            if (wide_)
                k.vertical64(&target.sums64[o * length], window, length, weights, int(b - a), length);
            else
                k.vertical32(&target.sums32[o * length], window, length, weights, int(b - a), length);
        }
        band_merged(t, lock, begin / band_rows);
    }
}

void MultiScaler::band_merged(std::size_t index, std::unique_lock<std::mutex>& lock, std::uint32_t band)
{
    Target& target = *targets_[index];
    target.merged[band] = true;
    std::uint32_t next = target.merged_rows / band_rows;
    while (next < target.merged.size() && target.merged[next])
        ++next;
    target.merged_rows = std::min(next * band_rows, source_.height);
    const FixedTaps& down = *target.down;
    while (target.final_rows < target.size.height
           && std::uint32_t(down.first[target.final_rows] + down.count[target.final_rows]) <= target.merged_rows)
        ++target.final_rows;

    // One thread at a time passes a size's rows on, in order; the others
    // leave the rows they complete to it.
    if (target.publishing)
        return;
    target.publishing = true;
    while (target.published < target.final_rows) {
        const std::uint32_t from = target.published, to = target.final_rows;
        lock.unlock();
        narrow(target, from, to);
        if (done_)
            done_(index, *target.image, to);
        lock.lock();
        target.published = to;
    }
    target.publishing = false;
}

void MultiScaler::narrow(Target& target, std::uint32_t from, std::uint32_t to) const
{
    const std::size_t begin = from * target.row_samples, end = to * target.row_samples;
    if (!wide_) {
        auto out = target.image->samples<std::uint8_t>();
        const std::int32_t half = std::int32_t(1) << (precision_ - 1);
        for (std::size_t i = begin; i < end; ++i)
            out[i] = static_cast<std::uint8_t>(std::clamp((target.sums32[i] + half) >> precision_, 0, 255));
        return;
    }
    auto value = [this, &target, half = std::int64_t(1) << (precision_ - 1)](std::size_t i) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>((target.sums64[i] + half) >> precision_, 0, 65535));
    };
    if (!has_alpha(mode_)) {
        auto out = target.image->samples<std::uint16_t>();
        for (std::size_t i = begin; i < end; ++i)
            out[i] = value(i);
        return;
    }
    std::vector<std::uint16_t> values(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        values[i - begin] = value(i);
    unpremultiply(values, target.image->samples<std::uint8_t>().subspan(begin, end - begin), std::size_t(channels_));
}

std::vector<Image> MultiScaler::images(const Image& source)
{
    settle();
    if (failure_)
        std::rethrow_exception(failure_);
    std::vector<Image> result;
    for (auto& target : targets_) {
        prepare(*target);
        if (target->published < target->size.height) // rows never added
            narrow(*target, target->published, target->size.height);
        Image image = std::move(*target->image);
        image.palette = source.palette;
        image.palette_alpha = source.palette_alpha;
        image.icc_profile = source.icc_profile;
        image.transparency = source.transparency;
        image.comment = source.comment;
        result.push_back(std::move(image));
    }
    targets_.clear();
    return result;
}

} // namespace imaging
