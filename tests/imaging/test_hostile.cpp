// Hostile inputs: a header that claims more pixels than the limit is turned
// away before any buffer of that size exists, and a damaged stream gives the
// truncation text or the decoder's error, never made-up pixels.
//
// This executable replaces operator new to see the largest single request
// made while a decoder runs; our pixel buffers are std::vectors, so a buffer
// sized from a claimed header would show up there.

#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_request{0};

} // namespace

void* operator new(std::size_t size)
{
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest_request.load(std::memory_order_relaxed);
        while (size > seen && !largest_request.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair a new-expression with
// the free() inside and warn of a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace imaging;
using fixtures::Bytes;

namespace {

// The largest single operator new request made by `call`.
template <class Call>
std::size_t largest_allocation(Call&& call)
{
    largest_request = 0;
    watching = true;
    call();
    watching = false;
    return largest_request;
}

void set_be16(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = std::uint8_t(value >> 8);
    bytes[at + 1] = std::uint8_t(value);
}

void set_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

// A small valid JPEG whose frame header claims another size.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height)
{
    Bytes jpeg = fixtures::make_jpeg(fixtures::noisy_jpeg(16, 16));
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
            set_be16(jpeg, at + 5, height);
            set_be16(jpeg, at + 7, width);
            return jpeg;
        }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// A valid 4 × 4 bitmap ICO whose bitmap header claims another size.
Bytes ico_bitmap_claiming(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint32_t> pixels(16, 0xFF102030);
    Bytes ico = fixtures::make_ico({{4, 4, 0, 32, fixtures::make_bitmap(4, 4, 32, {}, pixels, Bytes(16, 0))}});
    set_le32(ico, 6 + 16 + 4, width);
    set_le32(ico, 6 + 16 + 8, height * 2);
    return ico;
}

struct BombCase {
    const char* name;
    Bytes (*make)();
    std::uint64_t pixels;
};

void PrintTo(const BombCase& c, std::ostream* out) { *out << c.name; }

class PixelBomb : public testing::TestWithParam<BombCase> {};

TEST_P(PixelBomb, IsRefusedBeforeAnyBufferOfItsSize)
{
    const Bytes file = GetParam().make();
    std::optional<Result<Image>> image;
    const std::size_t largest = largest_allocation([&] { image.emplace(decode(file, "bomb")); });
    ASSERT_FALSE(*image);
    EXPECT_EQ(image->error().text, pixel_limit_text(GetParam().pixels, refused_pixels));
    // Room for the decoders' own bookkeeping, far below one byte per pixel.
    EXPECT_LT(largest, std::size_t(1) << 20);

    fixtures::TempDir dir;
    fixtures::write_file(dir.path("bomb"), file);
    std::optional<Result<Size>> size;
    const std::size_t probed = largest_allocation([&] { size.emplace(probe_size(dir.path("bomb"))); });
    ASSERT_FALSE(*size);
    EXPECT_EQ(size->error().text, image->error().text);
    EXPECT_LT(probed, std::size_t(1) << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, PixelBomb,
    testing::Values(
        BombCase{"pngHeaderOnly", [] { return fixtures::png_header_only(20000, 10000); }, 200000000},
        BombCase{"pngJustAboveTheLimit", [] { return fixtures::png_header_only(178956971, 1); }, 178956971},
        BombCase{"pngLargestDimensions", [] { return fixtures::png_header_only(0x7FFFFFFF, 0x7FFFFFFF); },
                 std::uint64_t(0x7FFFFFFF) * 0x7FFFFFFF},
        BombCase{"jpegFrameHeader", [] { return jpeg_claiming(65500, 65500); }, 65500ull * 65500},
        BombCase{"jpegJustAboveTheLimit", [] { return jpeg_claiming(13378, 13378); }, 13378ull * 13378},
        BombCase{"icoBitmapHeader", [] { return ico_bitmap_claiming(40000, 40000); }, 1600000000},
        BombCase{"icoPngEntry",
                 [] { return fixtures::make_ico({{0, 0, 0, 32, fixtures::png_header_only(30000, 30000)}}); },
                 900000000}),
    [](const auto& param) { return std::string(param.param.name); });

// A header within the limit in front of far too little data: the decoder
// must find that out before it makes the buffer.
TEST(ShortData, PngRowsThatCannotFitTheStreamAreTruncatedBeforeTheirBuffer)
{
    Bytes png = fixtures::png_header_only(6000, 29000);
    png[8 + 8 + 9] = 6; // RGBA: 696 MB of pixels
    const Bytes ihdr(png.begin() + 16, png.begin() + 29);
    png.resize(8);
    for (const Bytes& chunk : {fixtures::chunk_bytes("IHDR", ihdr), fixtures::chunk_bytes("IDAT", {0x78, 0x9C, 0x63, 0, 0, 0, 1, 0, 1}),
                               fixtures::chunk_bytes("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    std::optional<Result<Image>> image;
    const std::size_t largest = largest_allocation([&] { image.emplace(decode_png(png)); });
    ASSERT_FALSE(*image);
    EXPECT_EQ(image->error().text, truncated_text);
    EXPECT_LT(largest, std::size_t(1) << 20);
}

// ---------------------------------------------------------------------------
// Damaged PNG chunks

fixtures::PngRecipe palette_recipe()
{
    fixtures::PngRecipe recipe;
    recipe.width = 24;
    recipe.height = 16;
    recipe.colour_type = 3;
    recipe.rows = fixtures::noise(24 * 16);
    for (auto& index : recipe.rows)
        index = std::uint8_t(index % 4);
    recipe.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    recipe.trns_alpha = {0, 128};
    return recipe;
}

const Bytes profile = {'a', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};

Bytes profiled_png()
{
    Bytes compressed(compressBound(profile.size()));
    uLongf length = compressed.size();
    if (compress2(compressed.data(), &length, profile.data(), profile.size(), 6) != Z_OK)
        ADD_FAILURE() << "compress2 failed";
    compressed.resize(length);
    Bytes chunk = {'p', 0, 0};
    chunk.insert(chunk.end(), compressed.begin(), compressed.end());
    return fixtures::insert_chunk(fixtures::make_png(palette_recipe()), "iCCP", chunk);
}

// The PNG with a profile, its chunk `type` given a wrong CRC.
Bytes with_bad_crc(const std::string& type)
{
    Bytes png = profiled_png();
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16
            | std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)) == type) {
            png[at + 8 + length] ^= 0x55;
            return png;
        }
        at += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return png;
}

struct CrcCase {
    const char* chunk;
    const char* error; // nullptr: the image decodes, without what the chunk held
};

void PrintTo(const CrcCase& c, std::ostream* out) { *out << c.chunk; }

class PngWrongCrc : public testing::TestWithParam<CrcCase> {};

TEST_P(PngWrongCrc, FailsOnCriticalChunksAndDropsAncillaryOnes)
{
    const auto image = decode_png(with_bad_crc(GetParam().chunk));
    if (GetParam().error) {
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text, GetParam().error);
        return;
    }
    ASSERT_TRUE(image) << image.error().text;
    const auto recipe = palette_recipe();
    EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(), recipe.rows));
    EXPECT_EQ(image.value().palette, recipe.palette);
    const bool trns = GetParam().chunk == std::string("tRNS");
    const bool iccp = GetParam().chunk == std::string("iCCP");
    EXPECT_EQ(std::holds_alternative<std::monostate>(image.value().transparency), trns);
    EXPECT_EQ(image.value().icc_profile, iccp ? Bytes{} : profile);
}

TEST(PngChunks, ProfileWhoseNameHasNoEndIsDropped)
{
    Bytes compressed(compressBound(profile.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress2(compressed.data(), &length, profile.data(), profile.size(), 6), Z_OK);
    compressed.resize(length);
    Bytes chunk(80, 'n'); // one byte longer than a name may be, without its zero
    chunk.insert(chunk.end(), {0, 0});
    chunk.insert(chunk.end(), compressed.begin(), compressed.end());
    const auto image = decode_png(fixtures::insert_chunk(fixtures::make_png(palette_recipe()), "iCCP", chunk));
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_TRUE(image.value().icc_profile.empty());
}

TEST(PngChunks, IntactFileCarriesTheProfileAndTransparency)
{
    const auto image = decode_png(profiled_png());
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_EQ(image.value().icc_profile, profile);
    EXPECT_TRUE(std::holds_alternative<PaletteAlphas>(image.value().transparency));
}

INSTANTIATE_TEST_SUITE_P(Chunks, PngWrongCrc,
                         testing::Values(CrcCase{"IHDR", "IHDR: CRC error"}, CrcCase{"PLTE", "PLTE: CRC error"},
                                         CrcCase{"IDAT", "IDAT: CRC error"}, CrcCase{"tRNS", nullptr},
                                         CrcCase{"iCCP", nullptr}, CrcCase{"IEND", nullptr}),
                         [](const auto& param) { return std::string(param.param.chunk); });

// ---------------------------------------------------------------------------
// Streams cut anywhere

// Every cut of a file decodes to an error: the truncation text wherever the
// image data has begun, some decoder error before that.
template <class Decode>
void expect_every_cut_fails(const Bytes& whole, std::size_t data_start, Decode&& decode_bytes)
{
    for (std::size_t keep = 0; keep < whole.size(); keep += 1 + keep / 16) {
        const auto image = decode_bytes(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)));
        ASSERT_FALSE(image) << "cut at " << keep << " of " << whole.size();
        EXPECT_FALSE(image.error().text.empty()) << "cut at " << keep;
        if (keep > data_start) {
            EXPECT_EQ(image.error().text, truncated_text) << "cut at " << keep;
        }
    }
}

TEST(CutStream, JpegIsTruncated)
{
    const Bytes jpeg = fixtures::make_jpeg(fixtures::noisy_jpeg(48, 32));
    std::size_t scan = 0;
    for (std::size_t at = 2; at + 1 < jpeg.size() && !scan; ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
            scan = at;
    ASSERT_NE(scan, 0u);
    expect_every_cut_fails(jpeg, scan, [](const Bytes& bytes) { return decode_jpeg(bytes); });
}

TEST(CutStream, PngIsTruncated)
{
    fixtures::PngRecipe recipe;
    recipe.width = 48;
    recipe.height = 32;
    recipe.colour_type = 2;
    recipe.rows = fixtures::noise(48 * 32 * 3);
    const Bytes png = fixtures::make_png(recipe);
    // Cuts inside IEND leave the whole image, which decodes.
    const Bytes without_end(png.begin(), png.end() - 12);
    expect_every_cut_fails(without_end, 8, [](const Bytes& bytes) { return decode_png(bytes); });
}

TEST(CutStream, IcoIsTruncated)
{
    std::vector<std::uint32_t> pixels(20 * 20, 0xFF405060);
    // The chosen, larger entry last, so that every cut reaches it.
    const Bytes ico = fixtures::make_ico({{16, 16, 0, 32, encode_png(fixtures::pattern(Mode::RGB, {16, 16})).value()},
                                          {20, 20, 0, 32, fixtures::make_bitmap(20, 20, 32, {}, pixels, Bytes(400, 0))}});
    expect_every_cut_fails(ico, 4, [](const Bytes& bytes) { return decode_ico(bytes); });
}

} // namespace
