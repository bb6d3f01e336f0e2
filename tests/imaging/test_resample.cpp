// The resampler against an independent double-precision Lanczos written
// here, plus its invariants; the fast path against the reference.

#include "fixtures.h"
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <tuple>

using namespace imaging;

namespace {

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// One axis of a plain Lanczos-3 reduction: every input sample weighted by
// the kernel stretched by the reduction factor, normalised.
std::vector<double> reference_axis(const std::vector<double>& in, std::size_t out)
{
    // Input samples per output sample; reducing 97 to 23 gives a scale of about 4.22, while
    // enlarging 20 to 31 gives about 0.645.
    const double scale = double(in.size()) / double(out);
    // The kernel is widened only when reducing, so it covers every input sample that falls under
    // one output sample; when enlarging it keeps its unit width.
    const double stretch = std::max(1.0, scale);
    std::vector<double> result(out);
    for (std::size_t o = 0; o < out; ++o) {
        // The centre of output sample o in input coordinates, with sample centres at
        // half-integers; at scale 2, output 0 is centred at 1.0, midway between input samples 0
        // and 1.
        const double centre = (double(o) + 0.5) * scale;
        double sum = 0, weights = 0;
        for (std::size_t x = 0; x < in.size(); ++x) {
            // Distance from the input sample's centre (x + 0.5) to the output centre, in widened
            // kernel units, so the window always spans |t| < 3 whatever the reduction.
            const double t = (double(x) + 0.5 - centre) / stretch;
            // Lanczos-3: sinc windowed by a sinc three times wider, zero outside three lobes;
            // every input sample is visited, so no window bounds need working out here.
            const double w = std::abs(t) < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0;
            sum += w * in[x];
            weights += w;
        }
        // Dividing by the sum of weights keeps a constant line constant and makes up for lobes cut
        // off at the edges, where the window runs past the first or last sample.
        result[o] = sum / weights;
    }
    return result;
}

// Each row of `rows` × `width` interleaved pixels filtered to `to` pixels.
std::vector<double> filter_rows(const std::vector<double>& in, std::size_t rows, std::size_t width, std::size_t to,
                                std::size_t channels)
{
    // Output holds the same rows, each now `to` pixels of `channels` interleaved samples.
    std::vector<double> out(rows * to * channels);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t c = 0; c < channels; ++c) {
            // Each channel of each row is pulled out into its own line, because reference_axis
            // filters one channel at a time.
            std::vector<double> line(width);
            for (std::size_t x = 0; x < width; ++x)
                line[x] = in[(y * width + x) * channels + c];
            const auto scaled = reference_axis(line, to);
            for (std::size_t x = 0; x < to; ++x)
                out[(y * to + x) * channels + c] = scaled[x];
        }
    return out;
}

// Swaps the axes: input column x becomes output row x, so filter_rows can also filter down the
// columns.
std::vector<double> transpose(const std::vector<double>& in, std::size_t width, std::size_t height, std::size_t channels)
{
    std::vector<double> out(in.size());
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < channels; ++c)
                out[(x * height + y) * channels + c] = in[(y * width + x) * channels + c];
    return out;
}

// Samples as doubles, channel-interleaved, resampled along x then y.
std::vector<double> reference(const std::vector<double>& in, Size from, Size to, int channels)
{
    const std::size_t ch = std::size_t(channels);
    // Filters every source row across, giving from.height rows of to.width pixels.
    const auto across = filter_rows(in, from.height, from.width, to.width, ch);
    // Transposed, the to.width columns become rows of from.height samples, which are filtered to
    // to.height; the result is to.width rows of to.height pixels.
    const auto down = filter_rows(transpose(across, to.width, from.height, ch), to.width, from.height, to.height, ch);
    // Transposing back with those dimensions gives to.height rows of to.width pixels, the layout
    // the resampler returns.
    return transpose(down, to.height, to.width, ch);
}

// T must be the sample type the image's mode stores, since samples<T>() reads the buffer as T.
template <class T>
std::vector<double> as_doubles(const Image& image)
{
    const auto samples = image.samples<T>();
    return std::vector<double>(samples.begin(), samples.end());
}

struct ReferenceCase {
    const char* name;
    Mode mode;
    Size from, to;
};

class LanczosReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(LanczosReference, MatchesThePlainDoubleImplementation)
{
    const auto& c = GetParam();
    // The same sized pattern feeds the resampler and, converted to doubles, the reference.
    const Image source = fixtures::pattern(c.mode, c.from, 5);
    const Image scaled = resample(source, c.to);
    ASSERT_EQ(scaled.size(), c.to);
    ASSERT_EQ(scaled.mode(), c.mode);
    const int ch = channels(c.mode);

    // 16-bit grey has no alpha and is compared in 16-bit units with a tolerance of 3; the
    // reference is clamped because Lanczos overshoot near edges can leave the range a uint16_t
    // output can hold.
    if (c.mode == Mode::I16) {
        const auto expected = reference(as_doubles<std::uint16_t>(source), c.from, c.to, ch);
        const auto actual = scaled.samples<std::uint16_t>();
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(actual[i], std::clamp(expected[i], 0.0, 65535.0), 3.0) << i;
        return;
    }
    auto input = as_doubles<std::uint8_t>(source);
    // The loops below treat the last channel as alpha and scale only the channels before it.
    const bool alpha = c.mode == Mode::RGBA || c.mode == Mode::LA;
    // Each colour sample becomes colour × alpha / 255, so 200 under alpha 51 becomes 40.
    if (alpha) // compare premultiplied values, which is what the filter sees
        for (std::size_t p = 0; p < input.size(); p += std::size_t(ch))
            for (std::size_t k = 0; k + 1 < std::size_t(ch); ++k)
                input[p + k] = input[p + k] * input[p + std::size_t(ch) - 1] / 255.0;
    const auto expected = reference(input, c.from, c.to, ch);
    // The output is premultiplied the same way, so colour under little alpha, which the filter
    // weighted little, cannot fail the comparison on its own.
    auto actual = as_doubles<std::uint8_t>(scaled);
    if (alpha)
        for (std::size_t p = 0; p < actual.size(); p += std::size_t(ch))
            for (std::size_t k = 0; k + 1 < std::size_t(ch); ++k)
                actual[p + k] = actual[p + k] * actual[p + std::size_t(ch) - 1] / 255.0;
    // 8-bit samples get a tolerance of 2.5 against the clamped reference.
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], std::clamp(expected[i], 0.0, 255.0), 2.5) << i;
}

// The cases reduce both axes, one axis only (9 stays 9), mildly (50 to 48) and heavily (256 to
// 16); the last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Cases, LanczosReference,
                         testing::Values(ReferenceCase{"greyBoth", Mode::L, {97, 61}, {23, 17}},
                                         ReferenceCase{"rgbMild", Mode::RGB, {50, 40}, {48, 37}},
                                         ReferenceCase{"rgbLarge", Mode::RGB, {256, 192}, {16, 12}},
                                         ReferenceCase{"greyTall", Mode::L, {30, 200}, {3, 20}},
                                         ReferenceCase{"greyOnlyAcross", Mode::L, {40, 9}, {13, 9}},
                                         ReferenceCase{"greyOnlyDown", Mode::L, {9, 40}, {9, 13}},
                                         ReferenceCase{"grey16", Mode::I16, {40, 30}, {13, 10}},
                                         ReferenceCase{"rgba", Mode::RGBA, {64, 48}, {21, 16}},
                                         ReferenceCase{"greyAlpha", Mode::LA, {33, 33}, {16, 16}}),
                         [](const auto& param) { return std::string(param.param.name); });

struct ConstantCase {
    Mode mode;
    Size from, to;
};

class LanczosConstant : public testing::TestWithParam<ConstantCase> {};

TEST_P(LanczosConstant, ConstantImageStaysConstant)
{
    const auto& c = GetParam();
    Image source(c.mode, c.from);
    // The element type follows sample_bytes: 1 byte as uint8_t, 2 as uint16_t, anything else as
    // int32_t, where the negative fill tests signed samples.
    switch (sample_bytes(c.mode)) {
    case 1: std::ranges::fill(source.samples<std::uint8_t>(), 201); break;
    case 2: std::ranges::fill(source.samples<std::uint16_t>(), 51234); break;
    default: std::ranges::fill(source.samples<std::int32_t>(), -123456); break;
    }
    // Because the weights are normalised, a constant image must come back exactly, not just
    // nearly, through the filtering and rounding alike.
    const Image scaled = resample(source, c.to);
    ASSERT_EQ(scaled.size(), c.to);
    switch (sample_bytes(c.mode)) {
    case 1:
        for (const auto v : scaled.samples<std::uint8_t>())
            ASSERT_EQ(v, 201);
        break;
    case 2:
        for (const auto v : scaled.samples<std::uint16_t>())
            ASSERT_EQ(v, 51234);
        break;
    default:
        for (const auto v : scaled.samples<std::int32_t>())
            ASSERT_EQ(v, -123456);
        break;
    }
}

// These include the 32-bit and bilevel modes, and strips that collapse to a single row or column,
// such as 300 by 20 to 16 by 1.
INSTANTIATE_TEST_SUITE_P(Formats, LanczosConstant,
                         testing::Values(ConstantCase{Mode::L, {100, 70}, {16, 11}},
                                         ConstantCase{Mode::RGB, {17, 17}, {16, 16}},
                                         ConstantCase{Mode::RGBA, {300, 20}, {16, 1}},
                                         ConstantCase{Mode::LA, {20, 300}, {1, 16}},
                                         ConstantCase{Mode::I16, {64, 64}, {24, 24}},
                                         ConstantCase{Mode::I, {64, 50}, {24, 18}},
                                         ConstantCase{Mode::Bilevel, {64, 50}, {24, 18}}));

TEST(Lanczos, TransparentPixelsLendNoColour)
{
    // Opaque blue on the left, fully transparent red on the right.
    Image source(Mode::RGBA, {40, 40});
    // Only red, blue and alpha are written here; green is left as the image was constructed.
    auto samples = source.samples<std::uint8_t>();
    for (std::size_t p = 0; p < 40 * 40; ++p) {
        // Pixel p lies in column p % 40, so columns 0 to 19 are the opaque blue half.
        const bool left = p % 40 < 20;
        samples[4 * p] = left ? 0 : 255;
        samples[4 * p + 2] = left ? 255 : 0;
        samples[4 * p + 3] = left ? 255 : 0;
    }
    const Image scaled = resample(source, {16, 16});
    const auto out = scaled.samples<std::uint8_t>();
    for (std::size_t p = 0; p < 16 * 16; ++p) {
        // Output pixels with no alpha have no colour to check and are skipped.
        if (out[4 * p + 3] == 0)
            continue;
        // Pixels near the seam mix opaque blue with transparent red; with premultiplication the
        // red carries zero weight, so their colour must stay pure blue even where alpha is
        // partial.
        EXPECT_EQ(out[4 * p], 0) << p;
        EXPECT_EQ(out[4 * p + 2], 255) << p;
    }
}

TEST(Lanczos, TwoPixelsAverage)
{
    Image source(Mode::L, {2, 1});
    source.samples<std::uint8_t>()[1] = 255;
    // The output centre 1.0 lies midway between the sample centres 0.5 and 1.5, so both weigh the
    // same at t = ±0.25 and the mean 127.5 rounds to 128.
    EXPECT_EQ(resample(source, {1, 1}).samples<std::uint8_t>()[0], 128);
}

TEST(Lanczos, WeightsAreNormalisedAndWidenWithTheReduction)
{
    // Heavy reduction, mild reduction, near one-to-one, and collapse to a single output sample.
    for (const auto& [in, out] : {std::pair{4000, 16}, std::pair{300, 256}, std::pair{17, 16}, std::pair{1000, 1}}) {
        const auto axis = lanczos_weights(in, out);
        // The window reaches ceil(3 × scale) samples to each side of the centre, plus one: 4000 to
        // 16 has scale 250 and 1501 taps, 17 to 16 has ceil(3.1875) = 4 and 9 taps.
        EXPECT_EQ(axis.taps, int(std::ceil(3.0 * in / out)) * 2 + 1);
        for (int o = 0; o < out; ++o) {
            double sum = 0;
            // Weights are stored with a stride of `taps` per output; only the first count[o]
            // entries of each output's stretch are summed.
            for (int i = 0; i < axis.count[std::size_t(o)]; ++i)
                sum += axis.weights[std::size_t(o * axis.taps + i)];
            EXPECT_NEAR(sum, 1.0, 1e-12);
            // Each window stays inside the input: it starts at 0 or later and ends by `in`.
            EXPECT_GE(axis.first[std::size_t(o)], 0);
            EXPECT_LE(axis.first[std::size_t(o)] + axis.count[std::size_t(o)], in);
        }
    }
}

// Windows that repeat along the axis share their weights; every window must
// still hold exactly the kernel's own values, whether the reduction repeats
// (1920 to 256 every 2 outputs) or not (1080 to 14).
TEST(Lanczos, RepeatingWindowsKeepTheKernelsExactWeights)
{
    for (const auto& [in, out] : {std::pair{1920, 256}, std::pair{4000, 64}, std::pair{1080, 14}, std::pair{300, 299}}) {
        const auto axis = lanczos_weights(in, out);
        // The same scale and stretch as reference_axis, so the expected weights come from the same
        // formula.
        const double scale = double(in) / out, stretch = std::max(scale, 1.0);
        for (int o = 0; o < out; ++o) {
            // For 1920 to 256 the scale is 7.5, so centres advance by 15 input samples every 2
            // outputs and the windows' offsets repeat.
            const double centre = (o + 0.5) * scale;
            const int first = axis.first[std::size_t(o)], count = axis.count[std::size_t(o)];
            std::vector<double> expected;
            for (int x = first; x < first + count; ++x)
                expected.push_back(lanczos3((x - centre + 0.5) / stretch));
            const double sum = std::accumulate(expected.begin(), expected.end(), 0.0);
            // Exact equality: shared weights must be bit for bit those computed for this output's
            // own window and normalised by its own sum.
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(axis.weights[std::size_t(o * axis.taps + i)], expected[std::size_t(i)] / sum)
                    << in << " to " << out << ", output " << o << ", tap " << i;
        }
    }
}

TEST(Nearest, PaletteImagesPickSourcePixels)
{
    // Palette images are resampled by picking source pixels, so each output index must be one
    // present in the source.
    Image source(Mode::P, {4, 4});
    auto samples = source.samples<std::uint8_t>();
    for (std::size_t i = 0; i < 16; ++i)
        samples[i] = std::uint8_t(i);
    // A 16-colour palette of three bytes per entry; it and the transparent index must come through
    // unchanged.
    source.palette = fixtures::noise(16 * 3);
    source.transparency = PaletteIndex{3};
    const Image scaled = resample(source, {2, 2});
    // Sample positions (o + 0.5) × 2: columns and rows 1 and 3.
    EXPECT_TRUE(std::ranges::equal(scaled.samples<std::uint8_t>(), std::vector<std::uint8_t>{5, 7, 13, 15}));
    EXPECT_EQ(scaled.palette, source.palette);
    EXPECT_EQ(std::get<PaletteIndex>(scaled.transparency).index, 3);
}

TEST(Nearest, BilevelStaysBilevel)
{
    // Bilevel samples are only 0 or 255, and picking source pixels keeps them so, where a filter
    // would make greys.
    const Image source = fixtures::pattern(Mode::Bilevel, {50, 30});
    const Image scaled = resample(source, {16, 10});
    for (const auto v : scaled.samples<std::uint8_t>())
        ASSERT_TRUE(v == 0 || v == 255);
}

// ---------------------------------------------------------------------------
// The fast path

struct FastCase {
    const char* name;
    Mode mode;
    Size from;
    // Every size in `to` is made from the same pass over the source rows.
    std::vector<Size> to;
};

// Lets gtest print a case by its name alone rather than by its bytes.
void PrintTo(const FastCase& c, std::ostream* out) { *out << c.name; }

std::string simd_name(Simd simd)
{
    return simd == Simd::Avx2 ? "avx2" : "portable";
}

class FastPath : public testing::TestWithParam<std::tuple<FastCase, Simd>> {};

// Gives the raw sample buffer in the element type the mode stores: 16-bit for I16, bytes for every
// other mode used here.
const void* samples_of(const Image& image)
{
    if (image.mode() == Mode::I16)
        return image.samples<std::uint16_t>().data();
    return image.samples<std::uint8_t>().data();
}

// Widened to int so that differences such as actual − wanted can go negative and samples of both
// widths compare alike.
std::vector<int> values_of(const Image& image)
{
    if (image.mode() == Mode::I16) {
        const auto samples = image.samples<std::uint16_t>();
        return {samples.begin(), samples.end()};
    }
    const auto samples = image.samples<std::uint8_t>();
    return {samples.begin(), samples.end()};
}

TEST_P(FastPath, MatchesTheReferenceToWithinOne)
{
    const auto& [c, simd] = GetParam();
    // Cases for an instruction set the processor lacks are skipped, not failed.
    if (!simd_supported(simd))
        GTEST_SKIP() << "this processor lacks " << simd_name(simd);
    Image source = fixtures::pattern(c.mode, c.from, 11);
    // The ICC profile and comment are set so the test can check that images() copies them from the
    // image it is given.
    source.icc_profile = {1, 2, 3};
    source.comment = "kept";

    // The empty argument is the progress callback, here none; the Simd value picks the filtering
    // code under test.
    MultiScaler scaler(c.mode, c.from, c.to, {}, simd);
    // Rows in uneven batches, as a decoder hands them over.
    for (std::uint32_t end = 1; end < c.from.height; end = end * 3 + 2)
        scaler.add_rows(samples_of(source), end);
    // After batches ending at rows 1, 5, 17, 53, … the last call hands over every row, wherever
    // the loop stopped.
    scaler.add_rows(samples_of(source), c.from.height);
    const std::vector<Image> images = scaler.images(source);
    ASSERT_EQ(images.size(), c.to.size());

    // The reference path scales the whole source to one size per call.
    const Scaler reference(source);
    for (std::size_t k = 0; k < c.to.size(); ++k) {
        const Image expected = reference.scale(c.to[k]);
        ASSERT_EQ(images[k].size(), c.to[k]);
        ASSERT_EQ(images[k].mode(), c.mode);
        EXPECT_EQ(images[k].icc_profile, source.icc_profile);
        EXPECT_EQ(images[k].comment, source.comment);
        const auto actual = values_of(images[k]);
        const auto wanted = values_of(expected);
        ASSERT_EQ(actual.size(), wanted.size());
        for (std::size_t i = 0; i < actual.size(); ++i)
            ASSERT_LE(std::abs(actual[i] - wanted[i]), 1)
                << c.to[k].width << "x" << c.to[k].height << " sample " << i << ": " << actual[i] << " for " << wanted[i];
    }
}

// Each case runs with both Simd values and is named like greyOddSizes_avx2; the cases take in
// enlargement and outputs one pixel short of the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastPath,
    testing::Combine(
        testing::Values(
            FastCase{"greyOddSizes", Mode::L, {97, 61}, {{16, 10}, {23, 15}, {48, 30}, {96, 60}, {5, 3}}},
            FastCase{"rgbIconSizes",
                     Mode::RGB,
                     {403, 301},
                     {{16, 12}, {24, 18}, {32, 24}, {48, 36}, {64, 48}, {128, 96}, {256, 191}}},
            FastCase{"rgbaNoise", Mode::RGBA, {130, 77}, {{16, 9}, {24, 14}, {64, 38}, {129, 76}}},
            FastCase{"greyAlpha", Mode::LA, {50, 50}, {{16, 16}, {49, 49}, {1, 1}}},
            FastCase{"grey16", Mode::I16, {120, 90}, {{16, 12}, {33, 25}, {119, 89}}},
            FastCase{"onlyAcross", Mode::RGB, {40, 9}, {{13, 9}}},
            FastCase{"onlyDown", Mode::RGBA, {9, 40}, {{9, 13}}},
            FastCase{"wideStrip", Mode::RGB, {1000, 20}, {{16, 1}, {3, 1}}},
            FastCase{"tallStrip", Mode::LA, {20, 300}, {{1, 16}, {2, 29}}},
            FastCase{"enlarged", Mode::L, {20, 13}, {{31, 17}}}),
        testing::Values(Simd::None, Simd::Avx2)),
    [](const auto& param) { return std::get<0>(param.param).name + std::string("_") + simd_name(std::get<1>(param.param)); });

// Unlike the reference comparison, batching must not change a single sample.
TEST(FastPath, RowsAddedInAnyBatchingGiveTheSameImages)
{
    const Image source = fixtures::pattern(Mode::RGB, {90, 70}, 3);
    const std::vector<Size> sizes = {{16, 12}, {45, 35}};
    auto scale = [&](std::uint32_t batch) {
        MultiScaler scaler(source.mode(), source.size(), sizes);
        // Batches of 33 on a height of 70 call add_rows with 33 and 66, then 70 below.
        for (std::uint32_t end = batch; end < source.height(); end += batch)
            scaler.add_rows(samples_of(source), end);
        scaler.add_rows(samples_of(source), source.height());
        return scaler.images(source);
    };
    const auto whole = scale(source.height());
    for (const std::uint32_t batch : {1u, 7u, 33u}) {
        const auto batched = scale(batch);
        for (std::size_t k = 0; k < sizes.size(); ++k)
            EXPECT_EQ(values_of(batched[k]), values_of(whole[k])) << "batches of " << batch;
    }
}

// A decoder that writes into the scaler's own bands, which are reused once
// filtered, gives what the whole source gives.
TEST(FastPath, RowsInBandsGiveTheImagesOfTheWholeSource)
{
    for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::I16}) {
        // One size spans several bands, one exactly fills one band, and one is shorter than a
        // band.
        for (const Size size : {Size{203, 131}, Size{60, MultiScaler::band_rows}, Size{40, 7}}) {
            const Image source = fixtures::pattern(mode, size, 5);
            // The last size reduces only the width by one and keeps the height.
            const std::vector<Size> sizes = {{16, 5}, {33, 7}, {size.width - 1, size.height}};
            MultiScaler whole(mode, size, sizes);
            whole.add_rows(samples_of(source), size.height);
            const auto expected = whole.images(source);

            MultiScaler banded(mode, size, sizes);
            const auto* rows = static_cast<const std::uint8_t*>(samples_of(source));
            const std::size_t row_bytes = source.row_bytes();
            for (std::uint32_t first = 0; first < size.height; first += MultiScaler::band_rows) {
                // The last band may be short, so only the rows left are copied into it.
                const std::uint32_t count = std::min(MultiScaler::band_rows, size.height - first);
                // band(first) gives the buffer a decoder writes rows first onward into;
                // add_band(first) hands it back to be filtered.
                auto* band = static_cast<std::uint8_t*>(banded.band(first));
                std::copy_n(rows + first * row_bytes, count * row_bytes, band);
                banded.add_band(first);
            }
            EXPECT_EQ(banded.rows_added(), size.height);
            // The rows all came through the bands, so the image passed here only supplies mode,
            // size and metadata.
            const auto actual = banded.images(Image::without_samples(mode, size));
            ASSERT_EQ(actual.size(), sizes.size());
            for (std::size_t k = 0; k < sizes.size(); ++k)
                EXPECT_EQ(values_of(actual[k]), values_of(expected[k]))
                    << mode_name(mode) << " " << size.width << "x" << size.height << " to " << sizes[k].width;
        }
    }
}

// A decoder that outruns the filters is held to a few waiting bands, not
// the whole source: with no pool thread to filter them, the feeder filters
// the waiting bands itself as it goes, so output rows are done before the
// last band is in, and the images are still those of the whole source.
TEST(FastPath, FeederThatOutrunsTheFiltersFiltersWaitingBandsItself)
{
    // With no pool threads, no other thread can filter bands while the test feeds them.
    ThreadPool no_threads(0);
    // Twenty full bands, so every copy below fills a band completely.
    const Size size{64, 20 * MultiScaler::band_rows};
    const Image source = fixtures::pattern(Mode::RGB, size, 3);
    const std::vector<Size> sizes = {{16, 80}, {48, 240}};
    MultiScaler whole(Mode::RGB, size, sizes);
    whole.add_rows(samples_of(source), size.height);
    const auto expected = whole.images(source);

    std::uint32_t rows_done = 0;
    // Records the largest finished-row count reported for any output size.
    const auto done = [&rows_done](std::size_t, const Image&, std::uint32_t rows) {
        rows_done = std::max(rows_done, rows);
    };
    MultiScaler banded(Mode::RGB, size, sizes, done, best_simd(), no_threads);
    const auto* rows = static_cast<const std::uint8_t*>(samples_of(source));
    for (std::uint32_t first = 0; first < size.height; first += MultiScaler::band_rows) {
        // Rows are copied straight into the scaler's own band buffer, as a decoder would write
        // them.
        std::copy_n(rows + first * source.row_bytes(), MultiScaler::band_rows * source.row_bytes(),
                    static_cast<std::uint8_t*>(banded.band(first)));
        banded.add_band(first);
    }
    // Checked before images() is called, so progress was reported while the bands were still being
    // fed.
    EXPECT_GT(rows_done, 0u);
    const auto actual = banded.images(Image::without_samples(Mode::RGB, size));
    for (std::size_t k = 0; k < sizes.size(); ++k)
        EXPECT_EQ(values_of(actual[k]), values_of(expected[k]));
}

TEST(FastPath, BandsOutOfOrderAreRefused)
{
    MultiScaler scaler(Mode::L, {40, 40}, {{16, 16}});
    // A band may not be requested ahead of band 0, and band 0 may not be handed back before it was
    // requested.
    EXPECT_THROW(scaler.band(MultiScaler::band_rows), std::logic_error);
    EXPECT_THROW(scaler.add_band(0), std::logic_error);
    scaler.band(0);
    // Once band 0 is out, it cannot be requested a second time.
    EXPECT_THROW(scaler.band(0), std::logic_error);
}

TEST(FastPath, HandlesTheLanczosFormatsExceptThirtyTwoBitGrey)
{
    // These modes are handled by the fast path; bilevel and palette images, 32-bit grey and the
    // other listed modes are not.
    for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::I16})
        EXPECT_TRUE(MultiScaler::handles(mode)) << mode_name(mode);
    for (const Mode mode : {Mode::Bilevel, Mode::P, Mode::I, Mode::CMYK, Mode::YCbCr, Mode::RGBX})
        EXPECT_FALSE(MultiScaler::handles(mode)) << mode_name(mode);
}

} // namespace
