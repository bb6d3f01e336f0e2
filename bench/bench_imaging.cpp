// Micro-benchmarks of the resampler and the PNG writer on photo-like
// pictures made here:
//   bench_imaging [--benchmark_filter=REGEX]
// The reference resampler is timed beside the fast one, both over every
// icon size of the source and on one thread; the whole ICO file uses the
// shared pool.

#include "imaging/ico.h"
#include "imaging/png.h"
#include "imaging/resample.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

using imaging::Image;
using imaging::Mode;
using imaging::Size;

// Smooth shading with a little grain: compresses and filters like a photo.
Image picture(Mode mode, Size size)
{
    Image image(mode, size);
    auto samples = image.samples<std::uint8_t>();
    const std::size_t ch = std::size_t(imaging::channels(mode));
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < size.height; ++y)
        for (std::uint32_t x = 0; x < size.width; ++x)
            for (std::size_t c = 0; c < ch; ++c) {
                state = state * 1664525u + 1013904223u;
                const double shade = 128 + 100 * std::sin(x * 0.011 * double(c + 1)) * std::cos(y * 0.007);
                const double value = shade + double(state >> 29) - 4;
                samples[(std::size_t(y) * size.width + x) * ch + c] =
                    static_cast<std::uint8_t>(std::fmin(std::fmax(value, 0), 255));
            }
    return image;
}

std::vector<Size> scaled_sizes(Size source)
{
    auto sizes = imaging::icon_sizes(source);
    std::erase(sizes, source);
    return sizes;
}

void reference_all_sizes(benchmark::State& state, Mode mode, Size size)
{
    const Image source = picture(mode, size);
    const auto sizes = scaled_sizes(size);
    for (auto _ : state) {
        const imaging::Scaler scaler(source);
        for (const Size target : sizes)
            benchmark::DoNotOptimize(scaler.scale(target));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(size.width) * size.height);
}

// On the calling thread alone (a pool without threads), so that the time
// is the work's own, whatever else the machine is doing.
void fast_all_sizes(benchmark::State& state, Mode mode, Size size, imaging::Simd simd)
{
    if (!imaging::simd_supported(simd)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const Image source = picture(mode, size);
    const auto sizes = scaled_sizes(size);
    imaging::ThreadPool alone(0);
    for (auto _ : state) {
        imaging::MultiScaler scaler(mode, size, sizes, {}, simd, alone);
        scaler.add_rows(source.samples<std::uint8_t>().data(), size.height);
        benchmark::DoNotOptimize(scaler.images(source));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(size.width) * size.height);
}

void png_stream(benchmark::State& state, Mode mode, Size size)
{
    const Image image = picture(mode, size);
    for (auto _ : state)
        benchmark::DoNotOptimize(imaging::encode_png(image));
    state.SetBytesProcessed(state.iterations() * std::int64_t(image.row_samples()) * size.height);
}

void ico_file(benchmark::State& state, Mode mode, Size size)
{
    const Image image = picture(mode, size);
    for (auto _ : state)
        benchmark::DoNotOptimize(imaging::encode_ico(image));
    state.SetItemsProcessed(state.iterations() * std::int64_t(size.width) * size.height);
}

constexpr Size hd{1920, 1080};
constexpr Size square{1024, 1024};

BENCHMARK_CAPTURE(reference_all_sizes, rgb_1920x1080, Mode::RGB, hd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_all_sizes, rgb_1920x1080_portable, Mode::RGB, hd, imaging::Simd::None)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_all_sizes, rgb_1920x1080_avx2, Mode::RGB, hd, imaging::Simd::Avx2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference_all_sizes, rgba_1024x1024, Mode::RGBA, square)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast_all_sizes, rgba_1024x1024_avx2, Mode::RGBA, square, imaging::Simd::Avx2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(png_stream, rgb_256x192, Mode::RGB, (Size{256, 192}))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(png_stream, rgba_256x256, Mode::RGBA, (Size{256, 256}))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ico_file, rgb_1920x1080, Mode::RGB, hd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
