// The ICO writer (sizes, layout, what every image carries) and the ICO
// reader (entry choice, bitmap entries, hostile directories).

#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/ico.h"
#include "imaging/png.h"
#include "imaging/resample.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

using namespace imaging;
using fixtures::Bytes;

namespace {

// One example for icon_sizes: a source size and the full list of sizes it must return, smallest
// first.
struct SizeCase {
    Size source;
    std::vector<Size> expected;
};

class IconSizes : public testing::TestWithParam<SizeCase> {};

// The whole list is compared, so a missing, extra or reordered size fails as surely as a wrong
// rounding.
TEST_P(IconSizes, FollowTheRoundingRule)
{
    EXPECT_EQ(icon_sizes(GetParam().source), GetParam().expected);
}

// The cases keep each target side of 16, 24, 32, 48, 64, 128 or 256 that is no larger than the
// source's shorter side. The longer side becomes the target, and the shorter side is scaled and
// rounded to nearest, with halves going up. For 1920 × 1080 at 24: 24 × 1080 / 1920 = 13.5, which
// gives 14. For 48 × 47 no 48 entry appears because 47 < 48. For 1000 × 20 the 0.32 still gives 1.
// A side below 16 gives no sizes at all.
INSTANTIATE_TEST_SUITE_P(
    Examples, IconSizes,
    testing::Values(
        SizeCase{{4000, 3000}, {{16, 12}, {24, 18}, {32, 24}, {48, 36}, {64, 48}, {128, 96}, {256, 192}}},
        SizeCase{{1920, 1080}, {{16, 9}, {24, 14}, {32, 18}, {48, 27}, {64, 36}, {128, 72}, {256, 144}}},
        SizeCase{{48, 47}, {{16, 16}, {24, 24}, {32, 31}}},
        SizeCase{{300, 200}, {{16, 11}, {24, 16}, {32, 21}, {48, 32}, {64, 43}, {128, 85}}},
        SizeCase{{300, 299}, {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 255}}},
        SizeCase{{20, 1000}, {{1, 16}}},
        SizeCase{{1000, 20}, {{16, 1}}},
        SizeCase{{16, 16}, {{16, 16}}},
        SizeCase{{17, 17}, {{16, 16}}},
        SizeCase{{256, 256}, {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}},
        SizeCase{{15, 300}, {}},
        SizeCase{{300, 15}, {}}),
    [](const auto& param) {
        // Names such as 4000x3000; every source in the list differs, and gtest needs distinct
        // names.
        return std::to_string(param.param.source.width) + "x" + std::to_string(param.param.source.height);
    });

// Records a non-fatal failure with the writer's error text and hands back an empty vector. Callers
// then go on comparing bytes and fail there, instead of calling value() on an error.
Bytes encode(const Image& image)
{
    auto ico = encode_ico(image);
    EXPECT_TRUE(ico) << ico.error().text;
    return ico ? ico.value() : Bytes{};
}

TEST(IcoWriter, HeaderAndDirectoryBytes)
{
    // 300 × 200 has a shorter side of 200, so 256 is left out and six images are written.
    const Bytes ico = encode(fixtures::pattern(Mode::RGB, {300, 200}));
    const auto file = fixtures::parse_ico(ico);
    EXPECT_EQ(file.reserved, 0);
    EXPECT_EQ(file.type, 1);
    ASSERT_EQ(file.count, 6);
    const std::vector<Size> sizes = {{16, 11}, {24, 16}, {32, 21}, {48, 32}, {64, 43}, {128, 85}};
    // 102 = the 6-byte header + 6 directory entries of 16 bytes each; the first image starts right
    // after the directory.
    std::uint32_t offset = 102;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const auto& entry = file.entries[k];
        EXPECT_EQ(entry.width, sizes[k].width);
        EXPECT_EQ(entry.height, sizes[k].height);
        EXPECT_EQ(entry.colours, 0);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.planes, 0);
        EXPECT_EQ(entry.bits, 32);
        EXPECT_EQ(entry.offset, offset);
        // Each entry's bytes are cut out by its offset and length and read by libpng, apart from
        // this library's own PNG reader.
        const auto stream = fixtures::ico_stream(ico, entry);
        const auto decoded = fixtures::libpng_decode_rgba(stream);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, sizes[k].width);
        EXPECT_EQ(decoded.height, sizes[k].height);
        // Images follow one another with no gap, in directory order, so each offset is the
        // previous one plus its length.
        offset += entry.length;
    }
    // The last image ends exactly at the end of the file, leaving no trailing bytes.
    EXPECT_EQ(offset, ico.size());
}

TEST(IcoWriter, SourceUnder16GivesTheSixByteFile)
{
    // A side under 16 leaves no target, so the file is the header alone: reserved 0, type 1, count
    // 0.
    for (const Size size : {Size{15, 300}, Size{300, 15}, Size{1, 1}})
        EXPECT_EQ(encode(fixtures::pattern(Mode::RGB, size)), (Bytes{0, 0, 1, 0, 0, 0}));
    // Nothing is encoded, so even a format PNG cannot hold gives the file.
    EXPECT_EQ(encode(Image(Mode::CMYK, {10, 10})), (Bytes{0, 0, 1, 0, 0, 0}));
}

TEST(IcoWriter, ExactSizeIsTheSourceUnchanged)
{
    // 16 and 256 are the smallest and largest targets. When the source is exactly that size, the
    // last entry holds the source itself, sample for sample.
    for (const std::uint32_t side : {16u, 256u}) {
        const Image source = fixtures::pattern(Mode::RGBA, {side, side}, side);
        const Bytes ico = encode(source);
        const auto file = fixtures::parse_ico(ico);
        ASSERT_FALSE(file.entries.empty());
        const auto& last = file.entries.back();
        // 256 does not fit the directory's one-byte size and is written as 0, which is what side &
        // 0xFF gives.
        EXPECT_EQ(last.width, side & 0xFF);
        EXPECT_EQ(last.height, side & 0xFF);
        const auto image = decode_png(fixtures::ico_stream(ico, last));
        ASSERT_TRUE(image);
        EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(), source.samples<std::uint8_t>()));
    }
}

TEST(IcoWriter, CmykFails)
{
    // Unlike the sources under 16, 20 × 20 yields the 16 × 16 target. The PNG encoder therefore
    // runs, and its error is passed on unchanged.
    const auto ico = encode_ico(Image(Mode::CMYK, {20, 20}));
    ASSERT_FALSE(ico);
    EXPECT_EQ(ico.error().text, "cannot write mode CMYK as PNG");
}

TEST(IcoWriter, EveryImageKeepsFormatPaletteProfileAndTransparency)
{
    // 40 × 33: a shorter side of 33 allows 16, 24 and 32, hence the count of 3 below.
    Image source = fixtures::pattern(Mode::P, {40, 33});
    source.icc_profile = {'o', 'd', 'd'};
    source.transparency = PaletteAlphas{{0, 1, 2}};
    const Bytes ico = encode(source);
    const auto file = fixtures::parse_ico(ico);
    ASSERT_EQ(file.count, 3);
    for (const auto& entry : file.entries) {
        EXPECT_EQ(entry.planes, 0);
        EXPECT_EQ(entry.bits, 32);
        const auto stream = fixtures::ico_stream(ico, entry);
        // The ancillary chunks sit where PNG allows them: iCCP before PLTE, and tRNS after PLTE
        // but before IDAT.
        EXPECT_EQ(fixtures::chunk_types(stream), (std::vector<std::string>{"IHDR", "iCCP", "PLTE", "tRNS", "IDAT", "IEND"}));
        const auto image = decode_png(stream);
        ASSERT_TRUE(image);
        // Each stored image stays mode P with the source palette, rather than being turned into
        // RGB.
        EXPECT_EQ(image.value().mode(), Mode::P);
        EXPECT_EQ(image.value().palette, source.palette);
        EXPECT_EQ(image.value().icc_profile, source.icc_profile);
    }
}

// ---------------------------------------------------------------------------
// Reader

Bytes png_of(const Image& image)
{
    // Encodes a whole image as a standalone PNG to serve as an ICO entry; value() assumes the
    // fixture images always encode.
    return encode_png(image).value();
}

TEST(IcoReader, LargestEntryIsChosen)
{
    std::vector<fixtures::IcoImage> images;
    // The largest entry is third, not last, and its directory bytes hold 0 for 256. Picking by
    // position, or reading 0 as a size of zero, would choose another entry.
    for (const std::uint32_t side : {16u, 32u, 256u, 48u})
        images.push_back({std::uint8_t(side & 0xFF), std::uint8_t(side & 0xFF), 0, 32,
                          png_of(fixtures::pattern(Mode::RGBA, {side, side}, side))});
    const auto image = decode_ico(fixtures::make_ico(images));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image.value().size(), (Size{256, 256}));
    EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(),
                                   fixtures::pattern(Mode::RGBA, {256, 256}, 256).samples<std::uint8_t>()));
}

// chosen is the grey of the decoded first pixel: 1 when the first entry wins, 2 when the second
// does.
struct TieCase {
    const char* name;
    std::uint16_t first_bits, second_bits;
    std::uint8_t first_colours, second_colours;
    int chosen;
};

class IcoReaderTie : public testing::TestWithParam<TieCase> {};

TEST_P(IcoReaderTie, EqualAreasPreferTheLowerDepthThenTheEarlierEntry)
{
    // Both entries are 20 × 20 greyscale PNGs whatever their directory says, so only the
    // directory's bits and colour count decide.
    const auto& c = GetParam();
    // Both 20 × 20; the images differ in their first pixel's grey.
    Image first(Mode::L, {20, 20}), second(Mode::L, {20, 20});
    first.samples<std::uint8_t>()[0] = 1;
    second.samples<std::uint8_t>()[0] = 2;
    // Each entry lists width, height, colour count, bits and then the data.
    const auto image = decode_ico(fixtures::make_ico({{20, 20, c.first_colours, c.first_bits, png_of(first)},
                                                      {20, 20, c.second_colours, c.second_bits, png_of(second)}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image.value().samples<std::uint8_t>()[0], c.chosen);
}

// Lower depth wins whichever entry carries it, and equal depths go to the earlier entry. A first
// entry with bits 0 but 16 colours beats 8 bits. One with neither bits nor colours loses to 32
// bits.
INSTANTIATE_TEST_SUITE_P(Rules, IcoReaderTie,
                         testing::Values(TieCase{"lowerDepthSecond", 32, 8, 0, 0, 2},
                                         TieCase{"lowerDepthFirst", 4, 24, 0, 0, 1},
                                         TieCase{"sameDepth", 32, 32, 0, 0, 1},
                                         TieCase{"colourCountGivesDepth", 0, 8, 16, 0, 1},
                                         TieCase{"noDepthAtAllCountsAs256", 0, 32, 0, 0, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

// Turns the transparency variant into the text the cases list. Alphas are printed in stored order,
// and any other alternative, including no transparency, gives "none".
std::string describe(const Transparency& transparency)
{
    if (const auto* alphas = std::get_if<PaletteAlphas>(&transparency)) {
        std::string text = "alphas";
        for (const std::uint8_t alpha : alphas->values)
            text += " " + std::to_string(alpha);
        return text;
    }
    if (const auto* index = std::get_if<PaletteIndex>(&transparency))
        return "index " + std::to_string(index->index);
    if (const auto* grey = std::get_if<GreyLevel>(&transparency))
        return "grey " + std::to_string(grey->level);
    if (const auto* rgb = std::get_if<RgbColour>(&transparency))
        return "rgb " + std::to_string(rgb->red) + " " + std::to_string(rgb->green) + " " + std::to_string(rgb->blue);
    return "none";
}

// A 20 × 20 PNG of noise whose every sample is a valid one.
fixtures::PngRecipe noisy_recipe(int colour_type, int bit_depth)
{
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = 20;
    recipe.colour_type = colour_type;
    recipe.bit_depth = bit_depth;
    // Only colour types 0, 2 and 3 are passed, so three samples for RGB and one otherwise is
    // enough.
    const int samples = colour_type == 2 ? 3 : 1;
    // Each row takes width × samples × depth bits, rounded up to whole bytes, times 20 rows.
    // Palette depth 4 gives 10 bytes a row; 16-bit RGB gives 120.
    recipe.rows = fixtures::noise((20 * std::size_t(samples * bit_depth) + 7) / 8 * 20, 13);
    if (colour_type == 3)
        recipe.palette = fixtures::noise(3 * (std::size_t(1) << bit_depth), 14);
    return recipe;
}

struct PngEntryCase {
    const char* name;
    Bytes (*png)();
    const char* transparency; // as describe() gives it
};

void PrintTo(const PngEntryCase& c, std::ostream* out) { *out << c.name; }

class IcoPngEntry : public testing::TestWithParam<PngEntryCase> {};

// A PNG entry carries the transparency data it would carry as a source of
// its own, but neither its profile nor its comment.
TEST_P(IcoPngEntry, KeepsItsTransparencyButNotItsProfile)
{
    const Bytes profile = {'a', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    Bytes compressed(compressBound(profile.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress2(compressed.data(), &length, profile.data(), profile.size(), 6), Z_OK);
    // iCCP layout: the one-letter profile name, its terminating zero, compression method 0, then
    // the zlib stream.
    Bytes iccp = {'p', 0, 0};
    iccp.insert(iccp.end(), compressed.begin(), compressed.begin() + std::ptrdiff_t(length));
    const Bytes png = fixtures::insert_chunk(GetParam().png(), "iCCP", iccp);
    // The standalone PNG does carry the profile, so its absence below comes from the ICO reader.
    ASSERT_EQ(decode_png(png).value().icc_profile, profile);

    // The directory claims a 20 × 20, 32-bit entry, matching the recipe.
    const auto image = decode_ico(fixtures::make_ico({{20, 20, 0, 32, png}}));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(describe(image.value().transparency), GetParam().transparency);
    EXPECT_TRUE(image.value().icc_profile.empty());
    EXPECT_TRUE(image.value().comment.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IcoPngEntry,
    testing::Values(PngEntryCase{"palette",
                                 [] {
                                     auto recipe = noisy_recipe(3, 4);
                                     // A depth-4 palette has 16 colours; tRNS gives alphas for
                                     // only the first two.
                                     recipe.trns_alpha = {0, 128};
                                     return fixtures::make_png(recipe);
                                 },
                                 "alphas 0 128"},
                    PngEntryCase{"paletteAlphasOutnumberingThePalette",
                                 [] {
                                     // A depth-1 palette has two colours, yet all four tRNS values
                                     // come through.
                                     return fixtures::insert_chunk_before(fixtures::make_png(noisy_recipe(3, 1)), "IDAT",
                                                                          fixtures::chunk_bytes("tRNS", {0, 128, 255, 9}));
                                 },
                                 "alphas 0 128 255 9"},
                    PngEntryCase{"grey2Bit",
                                 [] {
                                     auto recipe = noisy_recipe(0, 2);
                                     // At depth 2, grey 1 maps to 1 × 255 / 3 = 85 in eight bits.
                                     recipe.trns_grey = 1;
                                     return fixtures::make_png(recipe);
                                 },
                                 "grey 85"},
                    PngEntryCase{"rgb16Bit",
                                 [] {
                                     auto recipe = noisy_recipe(2, 16);
                                     // Each 16-bit sample comes out in 8 bits: 0x1234, 0x5678 and
                                     // 0x9ABC give 18, 86 and 154.
                                     recipe.trns_rgb = {{0x1234, 0x5678, 0x9ABC}};
                                     return fixtures::make_png(recipe);
                                 },
                                 "rgb 18 86 154"},
                    PngEntryCase{"rgbWithout", [] { return fixtures::make_png(noisy_recipe(2, 8)); }, "none"}),
    [](const auto& param) { return std::string(param.param.name); });

struct BitmapCase {
    const char* name;
    int bits;
};

class IcoBitmap : public testing::TestWithParam<BitmapCase> {};

TEST_P(IcoBitmap, DecodesToRgbaWithTheMaskOrAlpha)
{
    const int bits = GetParam().bits;
    // At 1 bit, 11 pixels make 2 bytes, padded to 4. At 24 bits they make 33 bytes, padded to 36.
    const std::uint32_t width = 11, height = 5; // odd width: rows are padded
    Bytes table;
    std::vector<std::uint32_t> expected_rgb;
    // Depths up to 8 carry 2^bits table entries; 24 and 32 carry none.
    const int entries = bits <= 8 ? 1 << bits : 0;
    for (int i = 0; i < entries; ++i) {
        // Red, green and blue vary differently with the index, so a wrong index or channel order
        // shows. For example, index 1 gives red 40, green 254 and blue 3.
        const std::uint32_t rgb = std::uint32_t(i * 40 % 256) << 16 | std::uint32_t(255 - i) << 8 | std::uint32_t(i * 3 % 256);
        // Table entries are stored blue, green, red, then a zero byte.
        table.insert(table.end(), {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16), 0});
        expected_rgb.push_back(rgb);
    }
    std::vector<std::uint32_t> pixels(width * height);
    Bytes mask(width * height);
    const Bytes random = fixtures::noise(width * height * 4, std::uint32_t(bits));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t value = std::uint32_t(random[4 * i]) | std::uint32_t(random[4 * i + 1]) << 8
            | std::uint32_t(random[4 * i + 2]) << 16 | std::uint32_t(random[4 * i + 3]) << 24;
        // Palette depths get an index within the table. 24 bits keep the low three bytes, and 32
        // bits keep all four, the top byte being alpha.
        pixels[i] = bits <= 8 ? value % std::uint32_t(entries) : bits == 24 ? value & 0xFFFFFF : value;
        // Every third pixel, starting with the first, has its mask bit set.
        mask[i] = std::uint8_t(i % 3 == 0);
    }
    const Bytes bitmap = fixtures::make_bitmap(width, height, bits, table, pixels, mask);
    const auto image = decode_ico(fixtures::make_ico({{std::uint8_t(width), std::uint8_t(height), 0, std::uint16_t(bits), bitmap}}));
    ASSERT_TRUE(image) << image.error().text;
    ASSERT_EQ(image.value().mode(), Mode::RGBA);
    ASSERT_EQ(image.value().size(), (Size{width, height}));
    const auto samples = image.value().samples<std::uint8_t>();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The expected colour comes through the table for palette depths and straight from the
        // pixel otherwise.
        const std::uint32_t rgb = bits <= 8 ? expected_rgb[pixels[i]] : pixels[i] & 0xFFFFFF;
        // At 32 bits the pixel's own alpha wins and the mask is ignored. Otherwise a set mask bit
        // gives alpha 0 and a clear one gives 255.
        const std::uint8_t alpha = bits == 32 ? std::uint8_t(pixels[i] >> 24) : mask[i] ? 0 : 255;
        // Output is R, G, B, A per pixel, in the same order the pixels were given.
        ASSERT_EQ(samples[4 * i], std::uint8_t(rgb >> 16)) << i;
        ASSERT_EQ(samples[4 * i + 1], std::uint8_t(rgb >> 8)) << i;
        ASSERT_EQ(samples[4 * i + 2], std::uint8_t(rgb)) << i;
        ASSERT_EQ(samples[4 * i + 3], alpha) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, IcoBitmap,
                         testing::Values(BitmapCase{"bits1", 1}, BitmapCase{"bits4", 4}, BitmapCase{"bits8", 8},
                                         BitmapCase{"bits24", 24}, BitmapCase{"bits32", 32}),
                         [](const auto& param) { return std::string(param.param.name); });

// Hostile or damaged files: each is refused with an error, never read
// outside the buffer (run under the asan preset to see that).
struct HostileCase {
    const char* name;
    Bytes (*make)();
    const char* error; // nullptr: any error
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

Bytes valid_bitmap_ico()
{
    // One 4 × 4, 32-bit bitmap entry with a clear mask: the 6-byte header, one 16-byte directory
    // entry, then the bitmap at byte 22.
    std::vector<std::uint32_t> pixels(4 * 4, 0xFF102030);
    return fixtures::make_ico({{4, 4, 0, 32, fixtures::make_bitmap(4, 4, 32, {}, pixels, Bytes(16, 0))}});
}

// Writes value little-endian, as the ICO directory and bitmap header store their fields.
void set_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// Bitmap header fields are found from here: width at 4, height at 8 (twice the rows, mask
// included), bit count at 14, compression at 16, colours used at 32. In the directory entry, the
// length is at 6 + 8 and the offset at 6 + 12.
constexpr std::size_t bitmap_at = 6 + 16; // the one entry's data

// The valid file with one 32-bit field changed.
Bytes patched(std::size_t at, std::uint32_t value)
{
    // Used for a width of 0xFFFFFFFC (−4 as signed), a height field of 1 (0 rows once halved) and
    // 0x80000000, the most negative height.
    Bytes b = valid_bitmap_ico();
    set_le32(b, at, value);
    return b;
}

class IcoHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(IcoHostile, IsRefusedCleanly)
{
    const auto image = decode_ico(GetParam().make());
    ASSERT_FALSE(image);
    // Even the cases that accept any error must give some text.
    EXPECT_FALSE(image.error().text.empty());
    if (GetParam().error) {
        EXPECT_EQ(image.error().text, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, IcoHostile,
    testing::Values(
        HostileCase{"noImages", [] { return Bytes{0, 0, 1, 0, 0, 0}; }, "ICO file holds no images"},
        HostileCase{"headerOnly", [] { return Bytes{0, 0, 1, 0}; }, "image file is truncated"},
        HostileCase{"directoryCut",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // Nine entries need 6 + 9 × 16 = 150 bytes of directory, but only 60
                        // remain.
                        b[4] = 9;
                        return Bytes(b.begin(), b.begin() + 60);
                    },
                    "image file is truncated"},
        HostileCase{"offsetOutside",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // The data would start one byte past the end of the file.
                        set_le32(b, 6 + 12, std::uint32_t(b.size() + 1));
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"lengthOutside",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // From offset 22, a length equal to the whole file runs 22 bytes past its
                        // end.
                        set_le32(b, 6 + 8, std::uint32_t(b.size()));
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"offsetPlusLengthOverflows",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        set_le32(b, 6 + 8, 0x20);
                        // The offset plus the length 0x20 exceeds 32 bits; wrapped to that width,
                        // the sum would be 0x10, inside the file.
                        set_le32(b, 6 + 12, 0xFFFFFFF0u);
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"bitmapCut",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // The bitmap is 40 header bytes + 64 pixel bytes + 16 mask bytes, each
                        // 4-pixel mask row padded to 4 bytes. Dropping 20 removes the mask and the
                        // last 4 pixel bytes.
                        b.resize(b.size() - 20); // the mask and part of the last colour row
                        // The directory length is shrunk to match, so the directory check passes
                        // and the bitmap reader must find the shortfall.
                        set_le32(b, 6 + 8, std::uint32_t(b.size() - bitmap_at));
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"bitmapClaimsHugeSize",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        set_le32(b, bitmap_at + 4, 40000);
                        // The height is stored doubled. 40000 × 40000 = 1,600,000,000 pixels,
                        // which is over the limit, so the limit text is expected.
                        set_le32(b, bitmap_at + 8, 40000 * 2);
                        return b;
                    },
                    "Image size (1600000000 pixels) exceeds limit of 178956970 pixels, could be decompression bomb DOS attack."},
        HostileCase{"bitmapClaimsWideRowsWithinTheLimit",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // 100000 × 1000 = 100,000,000 pixels is within the limit. But 32-bit rows
                        // of 400,000 bytes cannot fit in the few bytes present, so truncation is
                        // reported.
                        set_le32(b, bitmap_at + 4, 100000);
                        set_le32(b, bitmap_at + 8, 2000);
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"bitmapColourTableHuge",
                    [] {
                        std::vector<std::uint32_t> pixels(16, 1);
                        // An 8-bit bitmap with a full 256-entry table of 1024 bytes.
                        Bytes b = fixtures::make_ico({{4, 4, 0, 8, fixtures::make_bitmap(4, 4, 8, Bytes(1024, 0), pixels, Bytes(16, 0))}});
                        // Colours used is set to 0xFFFFFFFF, claiming a table far larger than the
                        // data.
                        set_le32(b, bitmap_at + 32, 0xFFFFFFFFu);
                        return b;
                    },
                    "image file is truncated"},
        HostileCase{"bitmapNegativeWidth",
                    [] { return patched(bitmap_at + 4, 0xFFFFFFFCu); },
                    "invalid ICO bitmap size"},
        HostileCase{"bitmapZeroHeight",
                    [] { return patched(bitmap_at + 8, 1); },
                    "invalid ICO bitmap size"},
        HostileCase{"bitmapMostNegativeHeight",
                    [] { return patched(bitmap_at + 8, 0x80000000u); },
                    nullptr},
        HostileCase{"bitmapSixteenBits",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // Bit count 16, a depth the reader names in its refusal.
                        b[bitmap_at + 14] = 16;
                        return b;
                    },
                    "unsupported ICO bitmap depth 16"},
        HostileCase{"bitmapCompressed",
                    [] {
                        Bytes b = valid_bitmap_ico();
                        // The compression field becomes 1, where the valid file has 0.
                        b[bitmap_at + 16] = 1;
                        return b;
                    },
                    "unsupported ICO bitmap compression"},
        HostileCase{"bitmapHeaderTooShort",
                    [] { return fixtures::make_ico({{4, 4, 0, 32, Bytes(20, 0)}}); },
                    "image file is truncated"},
        HostileCase{"pngEntryCut",
                    [] {
                        Bytes png = encode_png(fixtures::pattern(Mode::RGB, {30, 30})).value();
                        // The cut reaches past the 12-byte IEND into earlier chunks. The PNG
                        // reader's truncation text passes through the ICO reader.
                        png.resize(png.size() - 30);
                        return fixtures::make_ico({{30, 30, 0, 32, png}});
                    },
                    "image file is truncated"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(IcoWriter, RgbaPixelsFromRawBytes)
{
    const Bytes pixels = fixtures::noise(40 * 30 * 4);
    // Four bytes per pixel, row by row. 40 × 30 allows the 16 and 24 targets, hence two images.
    const auto image = Image::rgba(40, 30, pixels);
    ASSERT_TRUE(image);
    EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(), pixels));
    EXPECT_EQ(fixtures::parse_ico(encode(image.value())).count, 2);

    // One byte short, 4799 of 4800; the text gives both the byte count and the size.
    const auto short_data = Image::rgba(40, 30, Bytes(40 * 30 * 4 - 1));
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().text, "RGBA pixel data of 4799 bytes does not fit 40 x 30 pixels");
    // 20000 × 10000 with no data fails as well.
    EXPECT_FALSE(Image::rgba(20000, 10000, {}));
}

// ---------------------------------------------------------------------------
// The encoder fed while the source decodes

struct StreamCase {
    const char* name;
    Bytes source;
    bool bands; // the encoder takes the rows in bands, and the decoder keeps no image
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class IcoStreaming : public testing::TestWithParam<StreamCase> {};

TEST_P(IcoStreaming, GivesTheBytesOfTheWholeImageEncoding)
{
    const auto& c = GetParam();
    IcoEncoder encoder;
    // With an encoder attached, decoding hands the rows to it as they arrive.
    const auto image = decode(c.source, "source", &encoder);
    ASSERT_TRUE(image) << image.error().text;
    // In band mode the returned image keeps its description but not its samples.
    EXPECT_EQ(image.value().holds_samples(), !c.bands);
    const auto streamed = encoder.finish(image.value());
    ASSERT_TRUE(streamed) << streamed.error().text;
    const auto whole = decode(c.source, "source");
    ASSERT_TRUE(whole);
    // Byte-for-byte equal to encoding a normally decoded copy, so streaming changes nothing in the
    // file.
    EXPECT_EQ(streamed.value(), encode(whole.value()));
}

Bytes png_of(Mode mode, Size size, bool interlaced = false)
{
    const Image image = fixtures::pattern(mode, size, 21);
    // Plain files come from encode_png. Interlaced ones are built through the fixture recipe from
    // the same samples, with colour type 6 for RGBA and 2 otherwise.
    if (!interlaced)
        return encode_png(image).value();
    const auto samples = image.samples<std::uint8_t>();
    fixtures::PngRecipe recipe;
    recipe.width = size.width;
    recipe.height = size.height;
    recipe.colour_type = mode == Mode::RGBA ? 6 : 2;
    recipe.interlaced = true;
    recipe.rows.assign(samples.begin(), samples.end());
    return fixtures::make_png(recipe);
}

Bytes jpeg_of(std::uint32_t width, std::uint32_t height)
{
    return fixtures::make_jpeg(fixtures::noisy_jpeg(width, height));
}

// Sources of 512 × 512 pixels and more are filtered on the shared pool while
// they decode; their PNG streams are written while the rows arrive. Smaller
// ones are filtered band by band on the decoding thread.
INSTANTIATE_TEST_SUITE_P(Formats, IcoStreaming,
                         testing::Values(StreamCase{"rgb", png_of(Mode::RGB, {300, 199}), true},
                                         StreamCase{"rgba", png_of(Mode::RGBA, {260, 257}), true},
                                         StreamCase{"greyAlpha", png_of(Mode::LA, {70, 40}), true},
                                         StreamCase{"grey16", png_of(Mode::I16, {48, 47}), true},
                                         StreamCase{"palette", png_of(Mode::P, {40, 33}), false},
                                         StreamCase{"exactSize", png_of(Mode::L, {256, 256}), false},
                                         StreamCase{"rgbOnThePool", png_of(Mode::RGB, {700, 530}), true},
                                         StreamCase{"rgbaOnThePool", png_of(Mode::RGBA, {600, 600}), true},
                                         StreamCase{"grey16OnThePool", png_of(Mode::I16, {520, 515}), true},
                                         StreamCase{"paletteOnThePool", png_of(Mode::P, {600, 520}), false},
                                         StreamCase{"interlacedOnThePool", png_of(Mode::RGB, {600, 530}, true), false},
                                         StreamCase{"jpegOnThePool", jpeg_of(900, 601), true},
                                         StreamCase{"jpegTallOnThePool", jpeg_of(515, 1030), true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IcoStreaming, StoredImagesMatchTheReferenceResamplerToWithinOne)
{
    for (const Mode mode : {Mode::RGB, Mode::RGBA}) {
        // 620 × 530 is past 512 × 512, and its shorter side allows all seven sizes. Each stored
        // image may differ from Scaler's result by at most 1 per sample.
        const Image source = fixtures::pattern(mode, {620, 530}, 8);
        const Bytes ico = encode(source);
        const auto file = fixtures::parse_ico(ico);
        const auto sizes = icon_sizes(source.size());
        ASSERT_EQ(file.entries.size(), sizes.size());
        const Scaler reference(source);
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const auto stored = decode_png(fixtures::ico_stream(ico, file.entries[k]));
            ASSERT_TRUE(stored);
            const Image expected = reference.scale(sizes[k]);
            ASSERT_EQ(stored.value().size(), expected.size());
            const auto a = stored.value().samples<std::uint8_t>();
            const auto b = expected.samples<std::uint8_t>();
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 1) << mode_name(mode) << " " << sizes[k].width << " sample " << i;
        }
    }
}

TEST(IcoStreaming, EncoderFedAnotherImageStartsAfresh)
{
    const Bytes png = encode_png(fixtures::pattern(Mode::RGB, {64, 40}, 2)).value();
    const Image other = fixtures::pattern(Mode::RGB, {50, 70}, 3);
    IcoEncoder encoder;
    // Rows of a 64 × 40 source reach the encoder, but finish() gets a 50 × 70 image.
    ASSERT_TRUE(decode(png, "source", &encoder));
    const auto bytes = encoder.finish(other);
    ASSERT_TRUE(bytes);
    // The output equals encoding that image alone, so rows from the earlier decode play no part.
    EXPECT_EQ(bytes.value(), encode(other));
}

// Cut off inside a band, whether the decoder's image or the encoder's bands
// hold the rows.
TEST(IcoStreaming, TruncatedSourceLeavesTheEncoderUsable)
{
    const Image image = fixtures::pattern(Mode::RGB, {120, 90}, 4);
    // The 120 × 90 JPEG is under 512 × 512 and the other two are over it, so both ways of holding
    // rows are cut.
    for (Bytes source : {jpeg_of(120, 90), jpeg_of(700, 600), png_of(Mode::RGB, {600, 530})}) {
        source.resize(source.size() / 2 + 7);
        IcoEncoder encoder;
        const auto decoded = decode(source, "source", &encoder);
        ASSERT_FALSE(decoded);
        // rfind from position 0 only tests for a prefix, so the error may carry more text after
        // the truncation text.
        EXPECT_EQ(decoded.error().text.rfind("image file is truncated", 0), 0u) << decoded.error().text;
        // After the failure, finish() on an unrelated image must still give that image's whole
        // encoding.
        const auto bytes = encoder.finish(image);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes.value(), encode(image));
    }
}

TEST(IcoStreaming, ImageWhoseRowsWentToAnotherEncoderIsRefused)
{
    IcoEncoder fed;
    // A 600 × 520 JPEG in band mode, so the returned image holds no samples and its rows went only
    // to fed.
    const auto image = decode(jpeg_of(600, 520), "source", &fed);
    ASSERT_TRUE(image);
    ASSERT_FALSE(image.value().holds_samples());
    IcoEncoder other;
    // A second encoder has neither those rows nor the image's samples, and it refuses.
    const auto bytes = other.finish(image.value());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text, "the image's rows went elsewhere");
}

} // namespace
