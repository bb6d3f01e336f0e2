// The PNG and JPEG codecs: what a source decodes to, and what the writers
// put into a stream.

#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

using namespace imaging;
using fixtures::Bytes;

namespace {

// ---------------------------------------------------------------------------
// PNG sources

struct PngSourceCase {
    // The name only labels the case in test output; colour_type, bit_depth and interlaced go into
    // the PNG written by libpng, and mode is the pixel format the decoder must report for that
    // combination.
    const char* name;
    int colour_type;
    int bit_depth;
    bool interlaced;
    Mode mode;
};

// Found by argument-dependent lookup, so gtest prints just the case name instead of dumping the
// struct's bytes.
void PrintTo(const PngSourceCase& c, std::ostream* out) { *out << c.name; }

// A 5 × 3 source whose samples count up, so that each decoded sample can
// be predicted.
fixtures::PngRecipe counting_png(const PngSourceCase& c)
{
    fixtures::PngRecipe recipe;
    recipe.width = 5;
    recipe.height = 3;
    recipe.colour_type = c.colour_type;
    recipe.bit_depth = c.bit_depth;
    recipe.interlaced = c.interlaced;
    // Samples per pixel by PNG colour type: 2 (RGB) has 3, 4 (grey + alpha) has 2, 6 (RGBA) has 4,
    // and grey (0) and palette (3) have 1.
    const int samples_per_pixel = c.colour_type == 2 ? 3 : c.colour_type == 4 ? 2 : c.colour_type == 6 ? 4 : 1;
    // Row size in bits, rounded up to whole bytes on the next line: grey1 gives 5 bits and a
    // stride of 1 byte, rgb16 gives 5 × 48 = 240 bits and 30 bytes.
    const std::size_t row_bits = std::size_t(recipe.width) * std::size_t(samples_per_pixel * c.bit_depth);
    const std::size_t stride = (row_bits + 7) / 8;
    recipe.rows.assign(stride * recipe.height, 0);
    // Largest sample value the depth can hold: 1 at 1 bit, 3 at 2 bits, 255 at 8, 65535 at 16.
    const unsigned max = (1u << c.bit_depth) - 1;
    for (std::uint32_t y = 0; y < recipe.height; ++y)
        for (std::size_t s = 0; s < std::size_t(recipe.width) * std::size_t(samples_per_pixel); ++s) {
            // Sample s of row y is (7y + 3s) wrapped to the depth, so the test can recompute it;
            // for y = 2, s = 1 at 2 bits, 17 % 4 = 1.
            const unsigned value = unsigned(y * 7 + s * 3) % (max + 1);
            std::uint8_t* row = &recipe.rows[y * stride];
            if (c.bit_depth == 16) {
                // Big-endian, as PNG stores 16 bits; odd samples also get bit 7 of the high byte
                // set, so narrowing to the high byte yields a nonzero, checkable value rather than
                // always 0.
                row[2 * s] = std::uint8_t(value >> 8 | (s & 1) << 7);
                row[2 * s + 1] = std::uint8_t(value);
            } else if (c.bit_depth == 8) {
                row[s] = std::uint8_t(value);
            } else {
                // Samples below 8 bits are packed from the most significant bit down; at 2 bits
                // sample 1 starts at bit 2 and is shifted left by 8 − 2 − 2 = 4. The rows start
                // zeroed, so OR-ing is enough.
                const std::size_t bit = s * std::size_t(c.bit_depth);
                row[bit / 8] = std::uint8_t(row[bit / 8] | value << (8 - std::size_t(c.bit_depth) - bit % 8));
            }
        }
    // Palette sources get one RGB entry per possible index, max + 1 in all, so every counted value
    // is a valid index.
    if (c.colour_type == 3)
        for (unsigned i = 0; i <= max; ++i)
            recipe.palette.insert(recipe.palette.end(), {std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(255 - i)});
    return recipe;
}

class PngSource : public testing::TestWithParam<PngSourceCase> {};

TEST_P(PngSource, DecodesToItsPixelFormat)
{
    const auto& c = GetParam();
    const auto recipe = counting_png(c);
    // The recipe is encoded by libpng and then read back by the decoder under test.
    const auto image = decode_png(fixtures::make_png(recipe));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image.value().mode(), c.mode);
    EXPECT_EQ(image.value().size(), (Size{5, 3}));

    // Pixel (1, 2), sample 0, against the value written.
    const unsigned max = (1u << c.bit_depth) - 1;
    const int spp = c.colour_type == 2 ? 3 : c.colour_type == 4 ? 2 : c.colour_type == 6 ? 4 : 1;
    // Pixel (1, 2) sample 0 is sample index 1 × spp in row 2, so the written value is (14 + 3·spp)
    // wrapped; for rgb8 that is 14 + 9 = 23.
    const unsigned written = unsigned(2 * 7 + 1 * spp * 3) % (max + 1);
    // 16-bit grey stays 16 bits: the full value plus the bit 15 the packing sets for odd sample
    // indices; grey16 has spp 1, so 17 | 0x8000. One sample per pixel makes the index 2 × 5 + 1.
    if (c.mode == Mode::I16) {
        EXPECT_EQ(image.value().samples<std::uint16_t>()[2 * 5 + 1], written | (1u * spp * 1 & 1) << 15);
        return;
    }
    const auto& samples = image.value().samples<std::uint8_t>();
    // Offset of pixel (1, 2) in an image 5 wide, scaled by the channels of the decoded mode rather
    // than the PNG's samples per pixel.
    const std::size_t pixel = (2 * 5 + 1) * std::size_t(channels(c.mode));
    unsigned expected = written;
    // Other 16-bit sources are narrowed to their high byte: rgb16 writes 23 with bit 15 set (spp 3
    // is odd), so the decoded byte is 0x80.
    if (c.bit_depth == 16)
        expected = (written >> 8) | ((spp & 1) << 7); // the high byte
    else if (c.colour_type == 0 && c.bit_depth < 8)
        expected = written * (255 / max);
    EXPECT_EQ(samples[pixel], expected);
    // 16-bit grey + alpha decodes as RGBA, so the grey is repeated in the green channel.
    if (c.colour_type == 4 && c.bit_depth == 16) { // grey + alpha became RGBA: grey copied
        EXPECT_EQ(samples[pixel + 1], samples[pixel]);
    }
}

// The two interlaced cases check that the decoder undoes Adam7 and yields the same samples as the
// plain ones.
INSTANTIATE_TEST_SUITE_P(Formats, PngSource,
                         testing::Values(PngSourceCase{"grey1", 0, 1, false, Mode::Bilevel},
                                         PngSourceCase{"grey2", 0, 2, false, Mode::L},
                                         PngSourceCase{"grey4", 0, 4, false, Mode::L},
                                         PngSourceCase{"grey8", 0, 8, false, Mode::L},
                                         PngSourceCase{"grey16", 0, 16, false, Mode::I16},
                                         PngSourceCase{"rgb8", 2, 8, false, Mode::RGB},
                                         PngSourceCase{"rgb16", 2, 16, false, Mode::RGB},
                                         PngSourceCase{"palette1", 3, 1, false, Mode::P},
                                         PngSourceCase{"palette2", 3, 2, false, Mode::P},
                                         PngSourceCase{"palette4", 3, 4, false, Mode::P},
                                         PngSourceCase{"palette8", 3, 8, false, Mode::P},
                                         PngSourceCase{"greyalpha8", 4, 8, false, Mode::LA},
                                         PngSourceCase{"greyalpha16", 4, 16, false, Mode::RGBA},
                                         PngSourceCase{"rgba8", 6, 8, false, Mode::RGBA},
                                         PngSourceCase{"rgba16", 6, 16, false, Mode::RGBA},
                                         PngSourceCase{"rgb8interlaced", 2, 8, true, Mode::RGB},
                                         PngSourceCase{"palette2interlaced", 3, 2, true, Mode::P}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PngSourceMetadata, PaletteAndTransparencyAreCarried)
{
    // A 4-bit palette has 16 entries, so three alphas are a shorter tRNS than the palette, the
    // kind libpng keeps itself.
    auto recipe = counting_png({"palette4", 3, 4, false, Mode::P});
    recipe.trns_alpha = {0, 128, 255};
    const auto image = decode_png(fixtures::make_png(recipe));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image.value().palette, recipe.palette);
    const auto* alphas = std::get_if<PaletteAlphas>(&image.value().transparency);
    ASSERT_NE(alphas, nullptr);
    EXPECT_EQ(alphas->values, recipe.trns_alpha);
}

// libpng drops a palette's tRNS chunk that is longer than the palette, and
// such files exist: the chunk counts wherever libpng would take a shorter
// one (behind PLTE, ahead of the image data, intact, not empty), is kept
// whole and cut to the palette when written.
struct PaletteTrnsCase {
    const char* name;
    // Palette alphas placed in the tRNS chunk as given, with no cut to the palette size.
    Bytes alphas;
    // Chunk type the tRNS chunk is inserted ahead of; IDAT is the only spot where it is expected
    // to count.
    const char* before; // the chunk it is placed ahead of
    bool damaged;       // a wrong CRC
    // Whether the decoder should report the alphas; when false, transparency must stay empty.
    bool kept;
};

void PrintTo(const PaletteTrnsCase& c, std::ostream* out) { *out << c.name; }

class PaletteTrns : public testing::TestWithParam<PaletteTrnsCase> {};

TEST_P(PaletteTrns, IsTakenWholeAndCutToThePaletteWhenWritten)
{
    const auto& c = GetParam();
    // Three colours at 2 bits, fewer than the depth could index.
    fixtures::PngRecipe recipe;
    recipe.width = 6;
    recipe.height = 2;
    recipe.colour_type = 3;
    recipe.bit_depth = 2;
    // 0x18 is 00 01 10 00 and 0x60 is 01 10 00 00, giving indices 0 1 2 0 and 1 2 followed by four
    // padding bits.
    recipe.rows = {0x18, 0x60, 0x18, 0x60}; // indices 0 1 2 0 1 2 on each row
    // Three RGB entries, so index 2 is the last valid one.
    recipe.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    const Bytes indices = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    // chunk_bytes returns length, type, data and CRC, so the last byte belongs to the CRC and
    // flipping it breaks only the checksum.
    Bytes chunk = fixtures::chunk_bytes("tRNS", c.alphas);
    if (c.damaged)
        chunk.back() ^= 0x55;
    // The modified stream goes to the decoder under test, not to libpng, so the decoder's own
    // handling of the odd tRNS is what is checked.
    const auto image = decode_png(fixtures::insert_chunk_before(fixtures::make_png(recipe), c.before, chunk));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(), indices));
    EXPECT_EQ(image.value().palette, recipe.palette);
    const auto* alphas = std::get_if<PaletteAlphas>(&image.value().transparency);
    if (c.kept) {
        ASSERT_NE(alphas, nullptr);
        EXPECT_EQ(alphas->values, c.alphas);
    } else {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(image.value().transparency));
    }

    // Written back out, the alphas must be cut to the three palette entries, and a tRNS that was
    // not kept must produce no chunk at all.
    const auto png = encode_png(image.value());
    ASSERT_TRUE(png);
    // longerThanThePalette's {0, 64, 128, 192} is written as {0, 64, 128}; shorterThanThePalette's
    // {7} stays {7}.
    const Bytes written = c.kept ? Bytes(c.alphas.begin(), c.alphas.begin() + std::ptrdiff_t(std::min<std::size_t>(c.alphas.size(), 3)))
                                 : Bytes{};
    const auto trns = fixtures::chunk_data(png.value(), "tRNS");
    EXPECT_EQ(trns.value_or(Bytes{}), written);
    // An empty result must mean no tRNS chunk, not an empty one.
    EXPECT_EQ(trns.has_value(), !written.empty());
    // libpng is used as an independent reader of what the writer produced.
    const auto decoded = fixtures::libpng_decode_rgba(png.value());
    ASSERT_TRUE(decoded.ok);
    // Each pixel's alpha is the tRNS entry for its index, or 255 where the chunk is shorter: with
    // {7}, index 0 gets 7 and indices 1 and 2 stay opaque.
    for (std::size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(decoded.pixels[4 * i + 3], indices[i] < written.size() ? written[indices[i]] : 255) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, PaletteTrns,
    testing::Values(PaletteTrnsCase{"longerThanThePalette", {0, 64, 128, 192}, "IDAT", false, true},
                    PaletteTrnsCase{"longerThanAnyPalette", fixtures::noise(300, 8), "IDAT", false, true},
                    PaletteTrnsCase{"asLongAsThePalette", {0, 64, 128}, "IDAT", false, true},
                    PaletteTrnsCase{"shorterThanThePalette", {7}, "IDAT", false, true},
                    PaletteTrnsCase{"empty", {}, "IDAT", false, false},
                    PaletteTrnsCase{"aheadOfThePalette", {0, 64, 128, 192}, "PLTE", false, false},
                    PaletteTrnsCase{"behindTheImageData", {0, 64, 128, 192}, "IEND", false, false},
                    PaletteTrnsCase{"damaged", {0, 64, 128, 192}, "IDAT", true, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PngSourceMetadata, GreyLevelFollowsTheDepthChange)
{
    auto recipe = counting_png({"grey2", 0, 2, false, Mode::L});
    // 3 is white at 2 bits.
    recipe.trns_grey = 3;
    const auto image = decode_png(fixtures::make_png(recipe));
    ASSERT_TRUE(image);
    const auto* grey = std::get_if<GreyLevel>(&image.value().transparency);
    ASSERT_NE(grey, nullptr);
    // The level is stretched with the samples: 3 × 85 = 255.
    EXPECT_EQ(grey->level, 255); // white stays the transparent grey at 8 bits
}

TEST(PngSourceMetadata, ProfileIsTakenAsStoredAndOtherChunksAreIgnored)
{
    auto recipe = counting_png({"rgb8", 2, 8, false, Mode::RGB});
    // extra_chunks adds tEXt, gAMA and pHYs; the tEXt must not end up as the image comment.
    recipe.extra_chunks = true;
    const Bytes profile = {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'a', 'l', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    // compressBound gives a buffer large enough for any input of that size; compress2 shrinks
    // length to the bytes actually used.
    Bytes compressed(compressBound(profile.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress2(compressed.data(), &length, profile.data(), profile.size(), 6), Z_OK);
    compressed.resize(length);
    // iCCP layout: the profile name "odd", its null terminator, compression method 0, then the
    // zlib stream.
    Bytes chunk = {'o', 'd', 'd', 0, 0};
    chunk.insert(chunk.end(), compressed.begin(), compressed.end());
    const auto image = decode_png(fixtures::insert_chunk(fixtures::make_png(recipe), "iCCP", chunk));
    ASSERT_TRUE(image) << image.error().text;
    // The bytes come back exactly as stored even though they are not a valid ICC profile.
    EXPECT_EQ(image.value().icc_profile, profile);
    EXPECT_TRUE(image.value().comment.empty());
}

// ---------------------------------------------------------------------------
// PNG writer

struct PngLayoutCase {
    Mode mode;
    int colour_type;
    int bit_depth;
};

// Prints only the mode's name, not the raw struct.
void PrintTo(const PngLayoutCase& c, std::ostream* out) { *out << mode_name(c.mode); }

class PngWriterLayout : public testing::TestWithParam<PngLayoutCase> {};

TEST_P(PngWriterLayout, HeaderAndChunksFollowThePixelFormat)
{
    const auto& c = GetParam();
    // A 7 × 5 image, so width and height differ and show up separately in IHDR.
    const Image image = fixtures::pattern(c.mode, {7, 5});
    const auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().text;
    ASSERT_TRUE(std::equal(std::begin(png_signature), std::end(png_signature), png.value().begin()));
    const auto chunks = fixtures::png_chunks(png.value());
    // Exactly IHDR, PLTE for palette images only, one IDAT and IEND; no optional chunks for an
    // image without metadata.
    std::vector<std::string> expected = {"IHDR"};
    if (c.mode == Mode::P)
        expected.push_back("PLTE");
    expected.insert(expected.end(), {"IDAT", "IEND"});
    EXPECT_EQ(fixtures::chunk_types(png.value()), expected);
    for (const auto& chunk : chunks)
        EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    const Bytes& ihdr = chunks.front().data;
    ASSERT_EQ(ihdr.size(), 13u);
    // IHDR is width and height as 32-bit big-endian, then bit depth, colour type, and compression,
    // filter and interlace methods all 0.
    EXPECT_EQ(ihdr, (Bytes{0, 0, 0, 7, 0, 0, 0, 5, std::uint8_t(c.bit_depth), std::uint8_t(c.colour_type), 0, 0, 0}));
    EXPECT_TRUE(fixtures::libpng_decode_rgba(png.value()).ok);

    // Our reader gives the same pixels back (except "I", narrowed to 16 bits).
    if (c.mode == Mode::I)
        return;
    // Reading our own output must give back the mode and every sample unchanged.
    const auto again = decode_png(png.value());
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again.value().mode(), c.mode);
    if (c.mode == Mode::I16)
        EXPECT_TRUE(std::ranges::equal(again.value().samples<std::uint16_t>(), image.samples<std::uint16_t>()));
    else
        EXPECT_TRUE(std::ranges::equal(again.value().samples<std::uint8_t>(), image.samples<std::uint8_t>()));
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterLayout,
                         testing::Values(PngLayoutCase{Mode::Bilevel, 0, 1}, PngLayoutCase{Mode::L, 0, 8},
                                         PngLayoutCase{Mode::LA, 4, 8}, PngLayoutCase{Mode::I16, 0, 16},
                                         PngLayoutCase{Mode::I, 0, 16}, PngLayoutCase{Mode::P, 3, 4},
                                         PngLayoutCase{Mode::RGB, 2, 8}, PngLayoutCase{Mode::RGBA, 6, 8}),
                         [](const auto& param) { return std::string(param.param.mode == Mode::I16 ? "I16" : mode_name(param.param.mode)); });

TEST(PngWriter, RefusesFormatsWithoutAColourType)
{
    // CMYK, YCbCr and RGBX have no PNG colour type, so encoding must fail with this exact message.
    for (const Mode mode : {Mode::CMYK, Mode::YCbCr, Mode::RGBX}) {
        const auto png = encode_png(Image(mode, {2, 2}));
        ASSERT_FALSE(png);
        EXPECT_EQ(png.error().text, "cannot write mode " + std::string(mode_name(mode)) + " as PNG");
    }
}

struct PaletteCase {
    // Number of palette entries given to the image.
    int entries;
    // PNG bit depth expected for that many entries.
    int bit_depth;
};

class PngPaletteDepth : public testing::TestWithParam<PaletteCase> {};

TEST_P(PngPaletteDepth, DepthAndChunksFollowThePaletteSize)
{
    const auto [entries, depth] = GetParam();
    Image image(Mode::P, {9, 2});
    // Palette of entries RGB triples; the indices below cycle 0, 1, … entries − 1, so every entry
    // is used.
    image.palette = fixtures::noise(std::size_t(entries) * 3, 3);
    auto indices = image.samples<std::uint8_t>();
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = std::uint8_t(i % std::size_t(entries));
    // Far more alphas (300) than any palette has, so the writer must cut them to the palette size.
    image.transparency = PaletteAlphas{fixtures::noise(300, 4)};
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    const auto chunks = fixtures::png_chunks(png.value());
    EXPECT_EQ(fixtures::chunk_types(png.value()), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
    // Byte 8 of IHDR is the bit depth: the smallest of 1, 2, 4 and 8 that can index every entry,
    // e.g. 3 entries take 2 bits, 5 take 4, 17 take 8.
    EXPECT_EQ(chunks[0].data[8], depth);
    EXPECT_EQ(chunks[1].data, image.palette);
    const Bytes alphas = fixtures::noise(300, 4);
    // tRNS holds the first `entries` alphas of the same noise sequence.
    EXPECT_EQ(chunks[2].data, Bytes(alphas.begin(), alphas.begin() + entries));
    const auto again = decode_png(png.value());
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::ranges::equal(again.value().samples<std::uint8_t>(), image.samples<std::uint8_t>()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngPaletteDepth,
                         testing::Values(PaletteCase{1, 1}, PaletteCase{2, 1}, PaletteCase{3, 2}, PaletteCase{4, 2},
                                         PaletteCase{5, 4}, PaletteCase{16, 4}, PaletteCase{17, 8},
                                         PaletteCase{256, 8}),
                         [](const auto& param) { return "n" + std::to_string(param.param.entries); });

TEST(PngWriter, EmptyPaletteIsPaddedToOneEntry)
{
    Image image(Mode::P, {2, 2});
    const auto png = encode_png(image);
    // A P image with no palette still gets a PLTE, padded to one black entry.
    ASSERT_TRUE(png);
    EXPECT_EQ(fixtures::png_chunks(png.value())[1].data, (Bytes{0, 0, 0}));
}

struct TransparencyCase {
    const char* name;
    Mode mode;
    Transparency transparency;
    // Image::palette_alpha, set apart from the transparency variant.
    Bytes palette_alpha;
    // Expected tRNS data; empty means the writer must emit no tRNS chunk.
    Bytes expected; // empty: no tRNS chunk
};

class PngTransparency : public testing::TestWithParam<TransparencyCase> {};

TEST_P(PngTransparency, ChunkFollowsTheRules)
{
    const auto& c = GetParam();
    Image image(c.mode, {3, 1});
    if (c.mode == Mode::P)
        image.palette = fixtures::noise(4 * 3, 9); // N = 4
    // Both fields are set, so a case can give palette_alpha and transparency together or either
    // one alone.
    image.palette_alpha = c.palette_alpha;
    image.transparency = c.transparency;
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    const auto chunks = fixtures::png_chunks(png.value());
    const auto trns = std::find_if(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk.type == "tRNS"; });
    if (c.expected.empty()) {
        EXPECT_EQ(trns, chunks.end());
    } else {
        ASSERT_NE(trns, chunks.end());
        EXPECT_EQ(trns->data, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PngTransparency,
    testing::Values(TransparencyCase{"paletteAlphasCut", Mode::P, PaletteAlphas{{1, 2, 3, 4, 5, 6}}, {}, {1, 2, 3, 4}},
                    TransparencyCase{"paletteIndex", Mode::P, PaletteIndex{2}, {}, {255, 255, 0}},
                    TransparencyCase{"paletteIndexZero", Mode::P, PaletteIndex{0}, {}, {0}},
                    TransparencyCase{"paletteIndexCut", Mode::P, PaletteIndex{9}, {}, {255, 255, 255, 255}},
                    TransparencyCase{"paletteOwnAlpha", Mode::P, std::monostate{}, {7, 8}, {7, 8}},
                    TransparencyCase{"greyLevel", Mode::L, GreyLevel{300}, {}, {1, 44}},
                    TransparencyCase{"greyLevelZero", Mode::L, GreyLevel{0}, {}, {0, 0}},
                    TransparencyCase{"greyClamped", Mode::I16, GreyLevel{70000}, {}, {255, 255}},
                    TransparencyCase{"bilevel", Mode::Bilevel, GreyLevel{1}, {}, {0, 1}},
                    TransparencyCase{"rgb", Mode::RGB, RgbColour{1, 258, 65535}, {}, {0, 1, 1, 2, 255, 255}},
                    TransparencyCase{"rgbaIgnored", Mode::RGBA, RgbColour{1, 2, 3}, {}, {}},
                    TransparencyCase{"laIgnored", Mode::LA, GreyLevel{4}, {}, {}},
                    TransparencyCase{"none", Mode::RGB, std::monostate{}, {}, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PngWriter, ProfileGoesIntoACompressedChunkNamedIccProfile)
{
    Image image = fixtures::pattern(Mode::RGB, {4, 4});
    // Three bytes are not a valid profile; the writer must store them anyway.
    image.icc_profile = {'o', 'd', 'd'}; // far too short for libpng's own checks
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    EXPECT_EQ(fixtures::chunk_types(png.value()), (std::vector<std::string>{"IHDR", "iCCP", "IDAT", "IEND"}));
    const auto chunks = fixtures::png_chunks(png.value());
    const Bytes& data = chunks[1].data;
    // iCCP data is the name, a null terminator, compression method 0, then a zlib stream of the
    // profile.
    const std::string name = "ICC Profile";
    ASSERT_GT(data.size(), name.size() + 2);
    EXPECT_EQ(std::string(data.begin(), data.begin() + std::ptrdiff_t(name.size())), name);
    EXPECT_EQ(data[name.size()], 0);
    EXPECT_EQ(data[name.size() + 1], 0);
    // 64 bytes is ample room for inflating a 3-byte profile.
    Bytes inflated(64);
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &length, &data[name.size() + 2], data.size() - name.size() - 2), Z_OK);
    inflated.resize(length);
    EXPECT_EQ(inflated, image.icc_profile);
    // The zlib header bytes show the default level was used.
    EXPECT_EQ(data[name.size() + 2], 0x78); // zlib at the default level: 78 9C
    EXPECT_EQ(data[name.size() + 3], 0x9C);
}

TEST(PngWriter, ImageDataIsSplitIntoChunksOfAtMost65536Bytes)
{
    Image image(Mode::RGB, {200, 200});
    // 120,000 bytes of noise barely compress, so the data cannot fit one 65536-byte chunk.
    const auto bytes = fixtures::noise(200 * 200 * 3, 11);
    std::copy(bytes.begin(), bytes.end(), image.samples<std::uint8_t>().begin());
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    std::size_t idat = 0;
    for (const auto& chunk : fixtures::png_chunks(png.value()))
        if (chunk.type == "IDAT") {
            ++idat;
            EXPECT_LE(chunk.data.size(), 65536u);
        }
    // At least two IDAT chunks prove the data was actually split.
    EXPECT_GE(idat, 2u);
    const auto decoded = fixtures::libpng_decode_rgba(png.value());
    ASSERT_TRUE(decoded.ok);
    // libpng expands RGB to RGBA, so the green of pixel 777 sits at 4 × 777 + 1 decoded and at 3 ×
    // 777 + 1 in the source.
    EXPECT_EQ(decoded.pixels[4 * 777 + 1], bytes[3 * 777 + 1]);
}

// Rows are compressed one by one as they are finished; the stream must be
// the one that compressing all rows at once at level 6 gives.
TEST(PngWriter, ImageDataIsTheFilteredRowsDeflatedInOneGo)
{
    const Image image = fixtures::pattern(Mode::RGB, {300, 170}, 4);
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    // The zlib stream is the IDAT data joined in order.
    Bytes stream;
    for (const auto& chunk : fixtures::png_chunks(png.value()))
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());

    // Each row inflates to a filter-type byte plus its samples, so the exact size is known and
    // checked on the next lines.
    Bytes rows((image.row_samples() + 1) * image.height());
    uLongf length = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    ASSERT_EQ(length, rows.size());

    z_stream z{};
    // Window 15, memory level 8 and the default strategy, which with level 6 are zlib's default
    // settings.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound makes the buffer large enough for one Z_FINISH call to complete the stream.
    Bytes once(deflateBound(&z, static_cast<uLong>(rows.size())));
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = once.data();
    z.avail_out = static_cast<uInt>(once.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    once.resize(z.total_out);
    deflateEnd(&z);
    // The two streams must match byte for byte, so compressing row by row must not change the
    // output.
    EXPECT_EQ(stream, once);
}

TEST(PngWriter, RowsAddedInAnyBatchingGiveTheSameStream)
{
    Image image = fixtures::pattern(Mode::RGBA, {90, 61}, 6);
    // A profile is set so the batched writer must also produce the iCCP chunk.
    image.icc_profile = {'p', 'r', 'o', 'f'};
    const auto whole = encode_png(image);
    ASSERT_TRUE(whole);
    for (const std::uint32_t batch : {1u, 5u, 60u}) {
        PngWriter writer(image);
        // Rows are handed over in batches of batch; the loop stops short of the height, so finish
        // must itself take the rows not yet added (for batch 60 and 61 rows, one call, then
        // finish).
        for (std::uint32_t end = batch; end < image.height(); end += batch)
            writer.add_rows(image, end);
        const auto batched = writer.finish(image);
        ASSERT_TRUE(batched);
        // Every batching must yield the same bytes as the one-shot encoder.
        EXPECT_EQ(batched.value(), whole.value()) << "batches of " << batch;
    }
}

TEST(PngWriter, RefusedFormatFailsAtTheEnd)
{
    const Image cmyk(Mode::CMYK, {4, 4});
    // Construction and adding rows accept CMYK; the refusal only appears from finish.
    PngWriter writer(cmyk);
    writer.add_rows(cmyk, 2);
    const auto stream = writer.finish(cmyk);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text, "cannot write mode CMYK as PNG");
}

struct CompressionCase {
    PngCompression compression;
    std::uint8_t zlib_flags;
};

class PngCompressionLevel : public testing::TestWithParam<CompressionCase> {};

TEST_P(PngCompressionLevel, ZlibHeaderNamesTheLevel)
{
    const auto png = encode_png(fixtures::pattern(Mode::RGBA, {20, 20}), GetParam().compression);
    ASSERT_TRUE(png);
    for (const auto& chunk : fixtures::png_chunks(png.value()))
        if (chunk.type == "IDAT") {
            EXPECT_EQ(chunk.data[0], 0x78);
            // The first two IDAT bytes are the zlib header; its second byte shows the level: 0x9C
            // for the default, 0xDA for the strongest. Only the first IDAT carries the header,
            // hence the break.
            EXPECT_EQ(chunk.data[1], GetParam().zlib_flags);
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Levels, PngCompressionLevel,
                         testing::Values(CompressionCase{PngCompression::Standard, 0x9C},
                                         CompressionCase{PngCompression::Smallest, 0xDA}));

TEST(PngReader, TruncatedStreamIsReported)
{
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = 64;
    recipe.colour_type = 2;
    recipe.rows = fixtures::noise(64 * 64 * 3);
    Bytes png = fixtures::make_png(recipe);
    // Cutting the stream in half leaves the image data incomplete.
    png.resize(png.size() / 2);
    const auto image = decode_png(png);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text, "image file is truncated");
}

// ---------------------------------------------------------------------------
// JPEG

TEST(JpegReader, ComponentsGiveThePixelFormat)
{
    for (const int components : {1, 3, 4}) {
        fixtures::JpegRecipe recipe;
        recipe.components = components;
        // 8 × 8 pixels of one flat value per component.
        recipe.pixels.assign(8 * 8 * std::size_t(components), 200);
        const auto image = decode_jpeg(fixtures::make_jpeg(recipe));
        ASSERT_TRUE(image) << image.error().text;
        EXPECT_EQ(image.value().mode(), components == 1 ? Mode::L : components == 3 ? Mode::RGB : Mode::CMYK);
    }
}

TEST(JpegReader, AdobeCmykIsInvertedBackToTrueCmyk)
{
    fixtures::JpegRecipe recipe;
    recipe.components = 4;
    // Quality 100 keeps the loss within the ±2 tolerance checked below.
    recipe.quality = 100;
    // Stored the Adobe way: 255 - (C, M, Y, K) for true (10, 60, 110, 200).
    for (int i = 0; i < 64; ++i)
        recipe.pixels.insert(recipe.pixels.end(), {245, 195, 145, 55});
    const auto image = decode_jpeg(fixtures::make_jpeg(recipe));
    ASSERT_TRUE(image);
    const auto samples = image.value().samples<std::uint8_t>();
    EXPECT_NEAR(samples[0], 10, 2);
    EXPECT_NEAR(samples[1], 60, 2);
    EXPECT_NEAR(samples[2], 110, 2);
    EXPECT_NEAR(samples[3], 200, 2);
}

TEST(JpegReader, ProfileAndCommentAreCarriedAndOrientationIgnored)
{
    auto recipe = fixtures::noisy_jpeg(40, 20);
    recipe.comment = "a comment";
    // EXIF orientation 6 would turn the image a quarter; the size staying 40 × 20 shows it was not
    // applied.
    recipe.exif = fixtures::exif_orientation(6);
    recipe.icc = {'o', 'd', 'd', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    const auto image = decode_jpeg(fixtures::make_jpeg(recipe));
    ASSERT_TRUE(image);
    EXPECT_EQ(image.value().size(), (Size{40, 20}));
    EXPECT_EQ(image.value().comment, "a comment");
    EXPECT_EQ(image.value().icc_profile, recipe.icc);
}

TEST(JpegReader, TruncatedStreamIsReported)
{
    auto recipe = fixtures::noisy_jpeg(64, 64);
    Bytes jpeg = fixtures::make_jpeg(recipe);
    // Keeps the first two thirds of the stream, cutting into the scan data.
    jpeg.resize(jpeg.size() * 2 / 3);
    const auto image = decode_jpeg(jpeg);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text, "image file is truncated");
}

struct JpegModeCase {
    // Pixel format handed to the JPEG writer.
    Mode mode;
    // Whether the writer must accept it; refused modes must fail with the exact message.
    bool writable;
};

class JpegWriterModes : public testing::TestWithParam<JpegModeCase> {};

TEST_P(JpegWriterModes, WritesOrRefusesByFormat)
{
    const auto& c = GetParam();
    // Quality 50, since only formats and sizes are checked.
    const auto jpeg = encode_jpeg(fixtures::pattern(c.mode, {16, 8}), 50);
    if (!c.writable) {
        ASSERT_FALSE(jpeg);
        EXPECT_EQ(jpeg.error().text, "cannot write mode " + std::string(mode_name(c.mode)) + " as JPEG");
        return;
    }
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    const auto image = decode_jpeg(jpeg.value());
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image.value().size(), (Size{16, 8}));
    // Bilevel and L read back as L, CMYK as CMYK, and RGB, RGBX and YCbCr as RGB.
    const Mode expected = c.mode == Mode::Bilevel || c.mode == Mode::L ? Mode::L : c.mode == Mode::CMYK ? Mode::CMYK : Mode::RGB;
    EXPECT_EQ(image.value().mode(), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, JpegWriterModes,
                         testing::Values(JpegModeCase{Mode::Bilevel, true}, JpegModeCase{Mode::L, true},
                                         JpegModeCase{Mode::RGB, true}, JpegModeCase{Mode::RGBX, true},
                                         JpegModeCase{Mode::CMYK, true}, JpegModeCase{Mode::YCbCr, true},
                                         JpegModeCase{Mode::LA, false}, JpegModeCase{Mode::RGBA, false},
                                         JpegModeCase{Mode::P, false}, JpegModeCase{Mode::I16, false},
                                         JpegModeCase{Mode::I, false}),
                         [](const auto& param) {
                             return std::string(param.param.mode == Mode::I16 ? "I16" : param.param.mode == Mode::Bilevel ? "Bilevel" : mode_name(param.param.mode));
                         });

TEST(JpegWriter, CmykRoundTripsThroughTheAdobeInversion)
{
    Image image(Mode::CMYK, {8, 8});
    auto samples = image.samples<std::uint8_t>();
    // Every pixel gets the same CMYK value, four samples apart.
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        samples[i] = 10;
        samples[i + 1] = 60;
        samples[i + 2] = 110;
        samples[i + 3] = 200;
    }
    const auto jpeg = encode_jpeg(image, 100);
    ASSERT_TRUE(jpeg);
    const auto again = decode_jpeg(jpeg.value());
    ASSERT_TRUE(again);
    // Only C and K of the first pixel are checked; the writer inverts the Adobe way and the reader
    // inverts back, so the true values return within ±2.
    EXPECT_NEAR(again.value().samples<std::uint8_t>()[0], 10, 2);
    EXPECT_NEAR(again.value().samples<std::uint8_t>()[3], 200, 2);
}

// ---------------------------------------------------------------------------
// Rows handed to a sink while decoding

// Records what a decoder tells its sink, and copies each row the moment it
// is announced, so that a row changed after its announcement shows.
class RecordingSink final : public RowSink {
public:
    void begin(const Image& image) override
    {
        // Counted so a test can check begin is called exactly once.
        ++begun;
        height = image.height();
        // Bytes per row: samples per row times bytes per sample (2 for I16).
        row_bytes = image.row_samples() * std::size_t(sample_bytes(image.mode()));
        // The image's sample buffer seen as bytes; I16 keeps 16-bit words, which are viewed byte
        // by byte.
        base = image.mode() == Mode::I16 ? reinterpret_cast<const std::uint8_t*>(image.samples<std::uint16_t>().data())
                                         : image.samples<std::uint8_t>().data();
    }
    void rows(std::uint32_t end) override
    {
        // Rows may only come between begin and end, after exactly one begin.
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(ended, 0);
        // The end row never moves backwards and never passes the height.
        EXPECT_GE(end, announced);
        EXPECT_LE(end, height);
        // Copies rows [announced, end) right away, so a row changed after it was announced leaves
        // a mismatch against the final image.
        copied.insert(copied.end(), base + announced * row_bytes, base + end * row_bytes);
        announced = end;
    }
    void end() override { ++ended; }

    // How many times begin and end were called.
    int begun = 0, ended = 0;
    // Image height from begin, and the end of the rows announced so far.
    std::uint32_t height = 0, announced = 0;
    std::size_t row_bytes = 0;
    const std::uint8_t* base = nullptr;
    Bytes copied;
};

// The image's samples as raw bytes in memory order, the same view the sink copies from.
Bytes image_bytes(const Image& image)
{
    if (image.mode() == Mode::I16) {
        const auto words = image.samples<std::uint16_t>();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
        return Bytes(bytes, bytes + words.size_bytes());
    }
    const auto samples = image.samples<std::uint8_t>();
    return Bytes(samples.begin(), samples.end());
}

Bytes noisy_png(int colour_type, int bit_depth, bool interlaced = false)
{
    fixtures::PngRecipe recipe;
    // 37 × 29 is odd in both directions, so rows below 8 bits end in padding bits.
    recipe.width = 37;
    recipe.height = 29;
    recipe.colour_type = colour_type;
    recipe.bit_depth = bit_depth;
    recipe.interlaced = interlaced;
    const int samples = colour_type == 2 ? 3 : colour_type == 6 ? 4 : colour_type == 4 ? 2 : 1;
    // Bytes per row, rounded up; filling them with noise also fills the padding bits.
    const std::size_t stride = (std::size_t(recipe.width) * std::size_t(samples * bit_depth) + 7) / 8;
    recipe.rows = fixtures::noise(stride * recipe.height, 5);
    return fixtures::make_png(recipe);
}

Bytes adobe_cmyk_jpeg()
{
    fixtures::JpegRecipe recipe;
    recipe.width = 40;
    recipe.height = 24;
    recipe.components = 4;
    // Noise stored as given; libjpeg writes it with the Adobe marker.
    recipe.pixels = fixtures::noise(40 * 24 * 4, 9);
    return fixtures::make_jpeg(recipe);
}

struct SinkCase {
    const char* name;
    // Produces the encoded source afresh for each run.
    Bytes (*source)();
};

void PrintTo(const SinkCase& c, std::ostream* out) { *out << c.name; }

class DecoderSink : public testing::TestWithParam<SinkCase> {};

TEST_P(DecoderSink, GetsEveryRowOnceFinished)
{
    RecordingSink sink;
    const auto image = decode(GetParam().source(), "source", &sink);
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(sink.begun, 1);
    EXPECT_EQ(sink.ended, 1);
    // Every row was announced, none left over.
    EXPECT_EQ(sink.announced, image.value().height());
    // The rows copied as they were announced equal the final image, so no row changed after
    // announcement.
    EXPECT_EQ(sink.copied, image_bytes(image.value()));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DecoderSink,
    testing::Values(SinkCase{"png2BitGrey", [] { return noisy_png(0, 2); }},
                    SinkCase{"png16BitGrey", [] { return noisy_png(0, 16); }},
                    SinkCase{"png16BitRgba", [] { return noisy_png(6, 16); }},
                    SinkCase{"pngInterlaced", [] { return noisy_png(2, 8, true); }},
                    SinkCase{"jpegRgb", [] { return fixtures::make_jpeg(fixtures::noisy_jpeg(45, 70)); }},
                    SinkCase{"jpegAdobeCmyk", adobe_cmyk_jpeg},
                    SinkCase{"icoWithPng", [] { return fixtures::make_ico({{37, 29, 0, 32, noisy_png(6, 8)}}); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DecoderSink, TruncatedSourceEndsTheFeedShortOfTheLastRow)
{
    Bytes png = noisy_png(2, 8);
    png.resize(png.size() / 2);
    Bytes jpeg = fixtures::make_jpeg(fixtures::noisy_jpeg(64, 64));
    jpeg.resize(jpeg.size() * 2 / 3);
    // Both a truncated PNG and a truncated JPEG are fed through the sink.
    for (const Bytes& data : {png, jpeg}) {
        RecordingSink sink;
        const auto image = decode(data, "source", &sink);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text, "image file is truncated");
        // Even on failure the sink is begun and ended exactly once.
        EXPECT_EQ(sink.begun, 1);
        EXPECT_EQ(sink.ended, 1);
        // The feed stops before the last row, since only finished rows are announced.
        EXPECT_LT(sink.announced, sink.height);
    }
}

} // namespace
