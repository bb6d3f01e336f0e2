// The two conversions end to end: files in, files (or one error line) out.

#include "fixtures.h"
#include "functions/convImage.h"
#include "imaging/decode.h"
#include "imaging/ico.h"
#include "imaging/png.h"
#include "stream_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace imaging;
using fixtures::Bytes;

namespace {

const std::string icon_prefix = "ERR - Convert to icon failed - ";
const std::string optimise_prefix = "ERR - optimize image failed: ";

// Builds a PNG with colour type 2 (three samples a pixel) filled with noise. The product is taken
// in size_t so that large sides cannot overflow 32 bits: 300 × 200 gives 180,000 row bytes. A
// different seed gives different pixels at the same size.
Bytes rgb_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1)
{
    fixtures::PngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.colour_type = 2;
    recipe.rows = fixtures::noise(std::size_t(width) * height * 3, seed);
    return fixtures::make_png(recipe);
}

Bytes rgb_jpeg(std::uint32_t width, std::uint32_t height)
{
    return fixtures::make_jpeg(fixtures::noisy_jpeg(width, height));
}

// A PNG made of a header alone claiming the given size.
class Conversion : public testing::Test {
protected:
    // Each test gets its own temporary folder. source() writes the bytes under a chosen name, so a
    // test can give a file any extension, whatever its content.
    fixtures::TempDir dir;

    std::string source(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir.path(name);
        fixtures::write_file(path, bytes);
        return path;
    }
};

// The 300 × 200 source gives six entries. The first image starts at offset 102, which is the
// 6-byte header plus six 16-byte directory entries. The largest entry keeps the aspect ratio: 200
// × 128 / 300 = 85.3, so 128 × 85.
TEST_F(Conversion, PngBecomesAnIcoFile)
{
    const std::string src = source("photo.png", rgb_png(300, 200));
    const std::string dst = dir.path("photo.ico");
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(image2icon(src, dst));
    // A successful conversion prints nothing on standard output; failures print there.
    EXPECT_EQ(out.text(), "");
    const Bytes ico = fixtures::read_file(dst);
    const auto file = fixtures::parse_ico(ico);
    ASSERT_EQ(file.count, 6);
    EXPECT_EQ(file.entries.front().offset, 102u);
    const auto decoded = fixtures::libpng_decode_rgba(fixtures::ico_stream(ico, file.entries.back()));
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 128u);
    EXPECT_EQ(decoded.height, 85u);
}

// A source only 15 pixels wide yields no entries. The file is then the bare header: reserved 0,
// type 1, count 0.
TEST_F(Conversion, SmallSourceGivesTheSixByteFile)
{
    const std::string dst = dir.path("small.ico");
    ASSERT_TRUE(image2icon(source("small.png", rgb_png(15, 300)), dst));
    EXPECT_EQ(fixtures::read_file(dst), (Bytes{0, 0, 1, 0, 0, 0}));
}

TEST_F(Conversion, IcoSourceGivesItsLargestImage)
{
    std::vector<fixtures::IcoImage> images;
    // A side of 256 is stored as 0 in the ICO directory byte (256 & 0xFF), which is how ICO
    // encodes 256.
    for (const std::uint32_t side : {16u, 32u, 48u, 256u})
        images.push_back({std::uint8_t(side & 0xFF), std::uint8_t(side & 0xFF), 0, 32,
                          encode_png(fixtures::pattern(Mode::RGBA, {side, side}, side)).value()});
    const std::string dst = dir.path("out.ico");
    ASSERT_TRUE(image2icon(source("in.ico", fixtures::make_ico(images)), dst));
    const Bytes ico = fixtures::read_file(dst);
    const auto file = fixtures::parse_ico(ico);
    // The result has seven entries. The last one matches the 256 × 256 input pattern sample for
    // sample, so the largest image of the source is used unscaled.
    ASSERT_EQ(file.count, 7);
    const auto last = decode_png(fixtures::ico_stream(ico, file.entries.back()));
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::ranges::equal(last.value().samples<std::uint8_t>(),
                                   fixtures::pattern(Mode::RGBA, {256, 256}, 256).samples<std::uint8_t>()));
}

TEST_F(Conversion, ContentDecidesNotTheName)
{
    // A PNG named .jpg still converts as a PNG: its 40 × 40 content gives three icon entries.
    const std::string src = source("really-a-png.jpg", rgb_png(40, 40));
    EXPECT_TRUE(image2icon(src, dir.path("a.ico")));
    EXPECT_EQ(fixtures::parse_ico(fixtures::read_file(dir.path("a.ico"))).count, 3);
    // Its optimised copy is written as the destination's extension says.
    ASSERT_TRUE(optimizeImage(src, dir.path("optimized_really-a-png.jpg")));
    const Bytes jpeg = fixtures::read_file(dir.path("optimized_really-a-png.jpg"));
    ASSERT_GE(jpeg.size(), 3u);
    // FF D8 is the JPEG start-of-image marker, which shows the copy was written as JPEG.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
}

TEST_F(Conversion, OrientationTagIsNotApplied)
{
    auto recipe = fixtures::noisy_jpeg(40, 20);
    // Orientation 6 would swap the sides to 20 × 40 if it were applied. The single 16 × 8 entry
    // keeps the stored 2:1 shape.
    recipe.exif = fixtures::exif_orientation(6);
    const std::string dst = dir.path("rotated.ico");
    ASSERT_TRUE(image2icon(source("rotated.jpg", fixtures::make_jpeg(recipe)), dst));
    const auto file = fixtures::parse_ico(fixtures::read_file(dst));
    ASSERT_EQ(file.count, 1);
    EXPECT_EQ(file.entries[0].width, 16);
    EXPECT_EQ(file.entries[0].height, 8);
}

TEST_F(Conversion, ProfileOfAJpegGoesIntoEveryIconImageButNotIntoTheJpegCopy)
{
    auto recipe = fixtures::noisy_jpeg(50, 50);
    // The profile bytes are not a valid ICC profile. They are still copied byte for byte, so
    // nothing parses them.
    recipe.icc = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    const std::string src = source("profiled.jpg", fixtures::make_jpeg(recipe));
    ASSERT_TRUE(image2icon(src, dir.path("profiled.ico")));
    const Bytes ico = fixtures::read_file(dir.path("profiled.ico"));
    const auto file = fixtures::parse_ico(ico);
    ASSERT_EQ(file.count, 4);
    for (const auto& entry : file.entries) {
        const auto image = decode_png(fixtures::ico_stream(ico, entry));
        ASSERT_TRUE(image);
        EXPECT_EQ(image.value().icc_profile, recipe.icc);
    }
    ASSERT_TRUE(optimizeImage(src, dir.path("optimized_profiled.jpg")));
    // 0xE2 is the APP2 segment, where JPEG carries an ICC profile. None may appear in the
    // optimised copy.
    for (const auto& [marker, payload] : fixtures::jpeg_segments(fixtures::read_file(dir.path("optimized_profiled.jpg"))))
        EXPECT_NE(marker, 0xE2);
}

// One failure scenario. The name labels the generated test and its printout, and setup builds the
// files inside the pass's own folder.
struct FailureCase {
    const char* name;
    // Makes the source in `dir` and returns {source, destination, expected error text}.
    std::function<std::array<std::string, 3>(fixtures::TempDir&)> setup;
};

// Lets gtest print a case by its name instead of dumping the bytes of the std::function.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Writes the bytes under name in dir and returns the full path, for use as a source.
std::string put(fixtures::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    fixtures::write_file(dir.path(name), bytes);
    return dir.path(name);
}

const FailureCase failure_cases[] = {
    {"textFile",
     [](fixtures::TempDir& dir) {
         // Content that no decoder recognises is reported with the path in single quotes.
         const auto src = put(dir, "notes.png", {'h', 'e', 'l', 'l', 'o', '\n'});
         return std::array<std::string, 3>{src, dir.path("notes.ico"), "cannot identify image file '" + src + "'"};
     }},
    {"emptyFile",
     [](fixtures::TempDir& dir) {
         const auto src = put(dir, "empty.jpg", {});
         return std::array<std::string, 3>{src, dir.path("empty.ico"), "cannot identify image file '" + src + "'"};
     }},
    {"quoteInName",
     [](fixtures::TempDir& dir) {
         // The path contains a single quote, so the report switches to double quotes, as
         // quoted_path does in its own test.
         const auto src = put(dir, "it's.png", {'x'});
         return std::array<std::string, 3>{src, dir.path("its.ico"), "cannot identify image file \"" + src + "\""};
     }},
    {"missingSource",
     [](fixtures::TempDir& dir) {
         // Nothing is created at this path.
         const auto src = dir.path("missing.png");
         return std::array<std::string, 3>{src, dir.path("missing.ico"), "'" + src + "': No such file or directory"};
     }},
    {"folderSource",
     [](fixtures::TempDir& dir) {
         const auto src = dir.path("folder.png");
         std::filesystem::create_directory(src);
         return std::array<std::string, 3>{src, dir.path("folder.ico"), "'" + src + "': Is a directory"};
     }},
    // A named pipe that nothing writes to: a plain open would wait for ever.
    {"namedPipeSource",
     [](fixtures::TempDir& dir) {
         const auto src = dir.path("pipe.png");
         // Failing to make the FIFO throws, so a setup problem shows as an exception rather than
         // as a wrong error line.
         if (::mkfifo(src.c_str(), 0600) != 0)
             throw std::runtime_error("cannot make a FIFO");
         return std::array<std::string, 3>{src, dir.path("pipe.ico"), "'" + src + "': not a regular file"};
     }},
    // A device that never ends: read whole, it would fill the memory.
    {"deviceSource",
     [](fixtures::TempDir& dir) {
         const auto src = dir.path("zero.png");
         // The source is a symlink to /dev/zero. The expected report names the link path, not its
         // target.
         std::filesystem::create_symlink("/dev/zero", src);
         return std::array<std::string, 3>{src, dir.path("zero.ico"), "'" + src + "': not a regular file"};
     }},
    {"truncatedPng",
     [](fixtures::TempDir& dir) {
         Bytes png = rgb_png(64, 64);
         // Half of a valid 64 × 64 PNG: the header is intact, but the pixel data ends early.
         png.resize(png.size() / 2);
         return std::array<std::string, 3>{put(dir, "cut.png", png), dir.path("cut.ico"), "image file is truncated"};
     }},
    {"truncatedJpeg",
     [](fixtures::TempDir& dir) {
         Bytes jpeg = rgb_jpeg(64, 64);
         jpeg.resize(jpeg.size() / 2);
         return std::array<std::string, 3>{put(dir, "cut.jpg", jpeg), dir.path("cut.ico"), "image file is truncated"};
     }},
    {"cmykJpeg",
     [](fixtures::TempDir& dir) {
         fixtures::JpegRecipe recipe;
         recipe.width = recipe.height = 20;
         // Four components make a CMYK JPEG. It decodes, but the ICO holds PNG streams, and the
         // failure comes from the PNG writer.
         recipe.components = 4;
         recipe.pixels = fixtures::noise(20 * 20 * 4);
         return std::array<std::string, 3>{put(dir, "cmyk.jpg", fixtures::make_jpeg(recipe)), dir.path("cmyk.ico"),
                                           "cannot write mode CMYK as PNG"};
     }},
    {"pixelLimit",
     [](fixtures::TempDir& dir) {
         // No image data at all: only a check made before decoding can give
         // this answer rather than a truncation.
         return std::array<std::string, 3>{put(dir, "bomb.png", fixtures::png_header_only(20000, 10000)), dir.path("bomb.ico"),
                                           "Image size (200000000 pixels) exceeds limit of 178956970 pixels, could be "
                                           "decompression bomb DOS attack."};
     }},
    {"missingDestinationFolder",
     [](fixtures::TempDir& dir) {
         // The destination's parent folder does not exist; the report names the destination, not
         // the source.
         const auto dst = dir.path("no-such-folder/out.ico");
         return std::array<std::string, 3>{put(dir, "fine.png", rgb_png(20, 20)), dst, "'" + dst + "': No such file or directory"};
     }},
};

class ConversionFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ConversionFailure, PrintsOneLineAndLeavesNoFile)
{
    // Every case runs against both conversions. Each pass uses a fresh folder, so files from the
    // first pass cannot affect the second.
    for (const bool optimise : {false, true}) {
        fixtures::TempDir dir;
        auto [src, dst, error] = GetParam().setup(dir);
        if (optimise) {
            // Every setup returns a destination ending in ".ico". Dropping four characters and
            // appending "-copy.png" turns ".../notes.ico" into ".../notes-copy.png". Any error
            // text that quotes the destination is rewritten to match.
            const std::string copy = dst.substr(0, dst.size() - 4) + "-copy.png";
            if (const auto at = error.find(dst); at != std::string::npos)
                error.replace(at, dst.size(), copy);
            dst = copy;
        }
        // Standard output is captured per call. The whole report must be exactly the prefix, the
        // error and one newline.
        StreamCapture out(STDOUT_FILENO);
        const bool ok = optimise ? optimizeImage(src, dst) : image2icon(src, dst);
        const std::string line = out.text();
        EXPECT_FALSE(ok);
        EXPECT_EQ(line, (optimise ? optimise_prefix : icon_prefix) + error + "\n");
        // A failed conversion must leave no partial output at the destination.
        EXPECT_FALSE(fixtures::file_exists(dst));
        if (GetParam().name == std::string("cmykJpeg") && optimise)
            break; // the PNG copy fails the same way; the JPEG copy of CMYK is fine
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConversionFailure, testing::ValuesIn(failure_cases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Conversion, ExistingDestinationIsNeverReplaced)
{
    // The destination already exists with four known bytes.
    const std::string dst = source("taken.ico", {'k', 'e', 'e', 'p'});
    StreamCapture out(STDOUT_FILENO);
    EXPECT_FALSE(image2icon(source("a.png", rgb_png(20, 20)), dst));
    EXPECT_EQ(out.text(), icon_prefix + "'" + dst + "': File exists\n");
    // The existing content must survive the failed conversion untouched.
    EXPECT_EQ(fixtures::read_file(dst), (Bytes{'k', 'e', 'e', 'p'}));
}

// Line breaks are legal in POSIX file names; a report naming such a path must
// still be one line, or a reader of the output would take it for two.
TEST_F(Conversion, PathWithALineBreakGivesOneLine)
{
    // Each CR and each LF in a reported path becomes one space: "taken\r\n.ico" is shown as "taken
    // .ico" and "gone\n.png" as "gone .png".
    const std::string taken = source("taken\r\n.ico", {'k', 'e', 'e', 'p'});
    const std::string taken_seen = dir.path("taken  .ico");
    const std::string missing = dir.path("gone\n.png");
    const std::string missing_seen = dir.path("gone .png");
    const std::string fine = source("fine.png", rgb_png(20, 20));
    const struct {
        std::string src, dst, line;
    } cases[] = {
        {missing, dir.path("out.ico"), "'" + missing_seen + "': No such file or directory\n"},
        {fine, taken, "'" + taken_seen + "': File exists\n"},
    };
    for (const auto& c : cases) {
        for (const bool optimise : {false, true}) {
            StreamCapture out(STDOUT_FILENO);
            // Both conversions are expected to follow the same one-line rule for the same paths.
            EXPECT_FALSE(optimise ? optimizeImage(c.src, c.dst) : image2icon(c.src, c.dst));
            EXPECT_EQ(out.text(), (optimise ? optimise_prefix : icon_prefix) + c.line);
        }
    }
    // The taken file is checked once, after all four attempts against it.
    EXPECT_EQ(fixtures::read_file(taken), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(Conversion, LargeImageIsConvertedWithAWarning)
{
    // 1-bit grey keeps the fixture cheap: 9460 × 9460 = 89,491,600 pixels.
    const std::uint32_t side = 9460;
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = side;
    recipe.colour_type = 0;
    recipe.bit_depth = 1;
    // At one bit per pixel a row packs into (9460 + 7) / 8 = 1183 bytes. The whole fixture is 1183
    // × 9460 bytes of the 0x5A pattern.
    recipe.rows.assign(std::size_t((side + 7) / 8) * side, 0x5A);
    const std::string src = source("large.png", fixtures::make_png(recipe));
    StreamCapture err(STDERR_FILENO);
    ASSERT_TRUE(image2icon(src, dir.path("large.ico")));
    // 89,491,600 pixels is above the 89,478,485 threshold but below the 178,956,970 limit of the
    // pixelLimit case. So the warning goes to standard error, and the conversion still succeeds
    // with seven entries.
    EXPECT_EQ(err.text(), "Image size (89491600 pixels) exceeds limit of 89478485 pixels, could be decompression bomb "
                          "DOS attack.\n");
    EXPECT_EQ(fixtures::parse_ico(fixtures::read_file(dir.path("large.ico"))).count, 7);
}

// ---------------------------------------------------------------------------
// The optimised copy

TEST_F(Conversion, JpegCopyIsBaselineOptimisedQuality50WithTheCommentOnly)
{
    // The source carries a comment, an EXIF orientation and a profile. The copy must keep only the
    // comment.
    auto recipe = fixtures::noisy_jpeg(48, 32);
    recipe.comment = "kept comment";
    recipe.exif = fixtures::exif_orientation(3);
    recipe.icc = {'p', 'r', 'o', 'f'};
    const std::string dst = dir.path("optimized_photo.jpeg");
    ASSERT_TRUE(optimizeImage(source("photo.jpeg", fixtures::make_jpeg(recipe)), dst));
    const auto segments = fixtures::jpeg_segments(fixtures::read_file(dst));
    std::vector<std::uint8_t> markers;
    for (const auto& [marker, payload] : segments) {
        markers.push_back(marker);
        if (marker == 0xFE) {
            EXPECT_EQ(std::string(payload.begin(), payload.end()), "kept comment");
        }
        // In a DQT payload the first byte holds precision in its high nibble and the table id in
        // its low one. 0 selects the 8-bit table 0, which is luminance here.
        if (marker == 0xDB && payload[0] == 0) {
            // The standard luminance table unscaled, as quality 50 gives it.
            EXPECT_EQ(payload[1], 16);
            EXPECT_EQ(payload[2], 11);
            EXPECT_EQ(payload[3], 12);
        }
        // In a DHT payload, first byte 0x00 means class DC, table 0. The next 16 bytes are the
        // code-length counts.
        if (marker == 0xC4 && payload[0] == 0x00) {
            // The standard DC luminance table counts 0 1 5 1 1 1 1 1 1;
            // tables computed for a 48 × 32 image differ.
            const Bytes standard = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_NE(Bytes(payload.begin() + 1, payload.begin() + 17), standard);
        }
    }
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1); // baseline frame
    // 0xC2 would mark a progressive frame.
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC2), 0);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 0); // no EXIF
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2), 0); // no profile
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xFE), 1);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDD), 0); // no restart interval
}

TEST_F(Conversion, PngCopyKeepsProfilePaletteAndTransparencyOnly)
{
    // This is an interlaced 30 × 20 palette image with extra chunks. Its indices are reduced to
    // 0–4 to match a five-colour palette, with alpha given for the first two colours.
    fixtures::PngRecipe recipe;
    recipe.width = 30;
    recipe.height = 20;
    recipe.colour_type = 3;
    recipe.bit_depth = 8;
    recipe.interlaced = true;
    recipe.extra_chunks = true;
    recipe.rows = fixtures::noise(30 * 20);
    for (auto& index : recipe.rows)
        index = std::uint8_t(index % 5);
    recipe.palette = fixtures::noise(5 * 3, 2);
    recipe.trns_alpha = {0, 100};
    Bytes profile = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    // The iCCP payload is built by hand: the name "src", a null terminator, compression method 0,
    // then the zlib stream made here.
    Bytes compressed(compressBound(profile.size()));
    uLongf length = compressed.size();
    ASSERT_EQ(compress2(compressed.data(), &length, profile.data(), profile.size(), 9), Z_OK);
    Bytes iccp = {'s', 'r', 'c', 0, 0};
    iccp.insert(iccp.end(), compressed.begin(), compressed.begin() + std::ptrdiff_t(length));
    const std::string src = source("palette.png", fixtures::insert_chunk(fixtures::make_png(recipe), "iCCP", iccp));

    const std::string dst = dir.path("optimized_palette.png");
    ASSERT_TRUE(optimizeImage(src, dst));
    const Bytes png = fixtures::read_file(dst);
    // Only these six chunks survive, in this order. Every other chunk of the source is dropped.
    EXPECT_EQ(fixtures::chunk_types(png), (std::vector<std::string>{"IHDR", "iCCP", "PLTE", "tRNS", "IDAT", "IEND"}));
    const auto chunks = fixtures::png_chunks(png);
    // IHDR data holds width and height in bytes 0–7, then bit depth at 8, colour type at 9 and
    // interlace method at 12. Five indices exceed the four values of 2 bits, so 4 is the smallest
    // palette depth that fits.
    EXPECT_EQ(chunks[0].data[8], 4);  // five colours: 4 bits
    EXPECT_EQ(chunks[0].data[12], 0); // not interlaced
    // By the chunk order just checked, chunks[3] is tRNS.
    EXPECT_EQ(chunks[3].data, (Bytes{0, 100}));
    const auto image = decode_png(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.value().icc_profile, profile);
    // Decoded samples equal the source indices, so palette order and index values are kept.
    EXPECT_TRUE(std::ranges::equal(image.value().samples<std::uint8_t>(), recipe.rows));

    // Quality means nothing to PNG.
    ASSERT_TRUE(optimizeImage(src, dir.path("q90.png"), 90));
    // The quality argument is ignored for PNG output: the bytes match those written with the
    // default.
    EXPECT_EQ(fixtures::read_file(dir.path("q90.png")), png);
}

TEST_F(Conversion, PngCopyOfSixteenBitColourIsEightBit)
{
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = 10;
    recipe.colour_type = 2;
    recipe.bit_depth = 16;
    // Sixteen bits times three channels gives six bytes a pixel.
    recipe.rows = fixtures::noise(10 * 10 * 6);
    const std::string dst = dir.path("optimized_deep.png");
    ASSERT_TRUE(optimizeImage(source("deep.png", fixtures::make_png(recipe)), dst));
    const auto chunks = fixtures::png_chunks(fixtures::read_file(dst));
    // The copy keeps colour type 2 but drops to 8 bits a sample.
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 2);
}

TEST_F(Conversion, IcoCopyIsTheIconFile)
{
    const std::string src = source("photo.png", rgb_png(70, 50));
    ASSERT_TRUE(image2icon(src, dir.path("icon.ico")));
    // The upper-case ".ICO" extension is still recognised. The copy is byte-identical to the icon
    // written by image2icon.
    ASSERT_TRUE(optimizeImage(src, dir.path("copy.ICO")));
    EXPECT_EQ(fixtures::read_file(dir.path("copy.ICO")), fixtures::read_file(dir.path("icon.ico")));
}

TEST_F(Conversion, JpegCopyOfAFormatJpegCannotHoldFails)
{
    fixtures::PngRecipe recipe;
    recipe.width = recipe.height = 4;
    // Colour type 6 is RGBA, which JPEG cannot store.
    recipe.colour_type = 6;
    recipe.rows = fixtures::noise(4 * 4 * 4);
    const std::string dst = dir.path("optimized_alpha.jpg");
    StreamCapture out(STDOUT_FILENO);
    EXPECT_FALSE(optimizeImage(source("alpha.jpg", fixtures::make_png(recipe)), dst));
    EXPECT_EQ(out.text(), optimise_prefix + "cannot write mode RGBA as JPEG\n");
    // The refused copy leaves no file behind.
    EXPECT_FALSE(fixtures::file_exists(dst));
}

TEST_F(Conversion, ThreeAtOnceGiveWhatOneAtATimeGives)
{
    // The sources differ in width and seed, so each thread has its own input.
    std::vector<std::string> sources;
    for (std::uint32_t k = 0; k < 3; ++k)
        sources.push_back(source("s" + std::to_string(k) + ".png", rgb_png(90 + k, 70, k)));
    for (std::uint32_t k = 0; k < 3; ++k)
        ASSERT_TRUE(image2icon(sources[k], dir.path("alone" + std::to_string(k) + ".ico")));
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, and all are joined before the slots are read.
    bool results[3] = {};
    for (std::uint32_t k = 0; k < 3; ++k)
        workers.emplace_back([&, k] { results[k] = image2icon(sources[k], dir.path("together" + std::to_string(k) + ".ico")); });
    for (auto& worker : workers)
        worker.join();
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(results[k]);
        // The concurrent outputs must be byte-identical to the ones written one at a time.
        EXPECT_EQ(fixtures::read_file(dir.path("together" + std::to_string(k) + ".ico")),
                  fixtures::read_file(dir.path("alone" + std::to_string(k) + ".ico")));
    }
}

// ---------------------------------------------------------------------------
// Transparency carried into the written files

// 40 × 33 sources whose left half is transparent and right half opaque.
// Rows of 40 pixels at 2 bits: ten bytes, five for each half.
Bytes halves_at_two_bits(std::uint8_t left, std::uint8_t right)
{
    // 0x00 packs four pixels of value 0, 0x55 four of value 1 and 0xFF four of value 3 at two bits
    // each.
    Bytes rows;
    for (int y = 0; y < 33; ++y) {
        rows.insert(rows.end(), 5, left);
        rows.insert(rows.end(), 5, right);
    }
    return rows;
}

fixtures::PngRecipe halves_recipe(int colour_type, int bit_depth)
{
    // Only size, colour type and depth are set here; callers fill rows and any transparency
    // fields.
    fixtures::PngRecipe recipe;
    recipe.width = 40;
    recipe.height = 33;
    recipe.colour_type = colour_type;
    recipe.bit_depth = bit_depth;
    return recipe;
}

// Three colours, with alpha values for five: libpng alone would drop them.
Bytes palette_halves()
{
    // The palette has three colours (nine bytes). Its hand-inserted tRNS chunk has five alphas,
    // two more than there are colours.
    auto recipe = halves_recipe(3, 2);
    recipe.palette = {10, 20, 30, 200, 100, 50, 0, 0, 0};
    // Left pixels use index 0 (alpha 0); right pixels use index 1 (alpha 255).
    recipe.rows = halves_at_two_bits(0x00, 0x55); // indices 0 | 1
    return fixtures::insert_chunk_before(fixtures::make_png(recipe), "IDAT",
                                         fixtures::chunk_bytes("tRNS", {0, 255, 128, 9, 9}));
}

Bytes rgb_halves()
{
    auto recipe = halves_recipe(2, 8);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 40; ++x)
            recipe.rows.insert(recipe.rows.end(), x < 20 ? std::initializer_list<std::uint8_t>{10, 20, 30}
                                                         : std::initializer_list<std::uint8_t>{200, 100, 50});
    recipe.trns_rgb = {{10, 20, 30}};
    return fixtures::make_png(recipe);
}

Bytes grey_halves()
{
    auto recipe = halves_recipe(0, 2);
    // Level 1 is the transparent grey; level 3 is opaque.
    recipe.rows = halves_at_two_bits(0x55, 0xFF); // levels 1 | 3
    recipe.trns_grey = 1;
    return fixtures::make_png(recipe);
}

Bytes ico_of(const Bytes& png)
{
    // One entry of 40 × 33, with no palette count and 32 bits per pixel, wrapping the given PNG
    // stream.
    return fixtures::make_ico({{40, 33, 0, 32, png}});
}

struct TransparencyCase {
    const char* name;
    const char* file;
    Bytes (*source)();
    Bytes trns; // the tRNS data of every stream written
};

void PrintTo(const TransparencyCase& c, std::ostream* out) { *out << c.name; }

class TransparentSource : public Conversion, public testing::WithParamInterface<TransparencyCase> {};

void expect_transparent_left_half(const Bytes& png, const Bytes& trns)
{
    // The tRNS chunk must be present and equal trns exactly. For the palette source only the first
    // three alphas remain, matching its three colours.
    EXPECT_EQ(fixtures::chunk_data(png, "tRNS"), std::optional<Bytes>(trns));
    const auto decoded = fixtures::libpng_decode_rgba(png);
    ASSERT_TRUE(decoded.ok);
    for (std::uint32_t y = 0; y < decoded.height; ++y) {
        // Each decoded RGBA row is width × 4 bytes. Offset 3 is the first pixel's alpha, and width
        // × 4 − 1 is the last pixel's alpha, 159 for width 40.
        const std::size_t row = std::size_t(y) * decoded.width * 4;
        ASSERT_EQ(decoded.pixels[row + 3], 0) << "row " << y;
        ASSERT_EQ(decoded.pixels[row + std::size_t(decoded.width) * 4 - 1], 255) << "row " << y;
    }
}

// The icon is written while the source decodes, its scaled images from
// bands where the format allows: the transparency data must reach them as
// it reaches the whole-image encoding and the PNG copy.
TEST_P(TransparentSource, KeepsItsTransparencyInEveryIconImageAndThePngCopy)
{
    const auto& c = GetParam();
    const std::string src = source(c.file, c.source());
    ASSERT_TRUE(image2icon(src, dir.path("icon.ico")));
    const Bytes ico = fixtures::read_file(dir.path("icon.ico"));
    const auto file = fixtures::parse_ico(ico);
    // A 40 × 33 source gives three icon entries, as the 40 × 40 source did above.
    ASSERT_EQ(file.count, 3);
    for (const auto& entry : file.entries)
        expect_transparent_left_half(fixtures::ico_stream(ico, entry), c.trns);
    ASSERT_TRUE(optimizeImage(src, dir.path("copy.ico")));
    // The .ico copy is again identical to the icon file.
    EXPECT_EQ(fixtures::read_file(dir.path("copy.ico")), ico);
    ASSERT_TRUE(optimizeImage(src, dir.path("copy.png")));
    expect_transparent_left_half(fixtures::read_file(dir.path("copy.png")), c.trns);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TransparentSource,
    testing::Values(TransparencyCase{"palettePngWithMoreAlphasThanColours", "palette.png", palette_halves, {0, 255, 128}},
                    TransparencyCase{"icoOfThatPalettePng", "palette.ico", [] { return ico_of(palette_halves()); }, {0, 255, 128}},
                    TransparencyCase{"icoOfAnRgbPng", "rgb.ico", [] { return ico_of(rgb_halves()); }, {0, 10, 0, 20, 0, 30}},
                    TransparencyCase{"icoOfAGreyPng", "grey.ico", [] { return ico_of(grey_halves()); }, {0, 85}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------
// Probing and quoting

TEST_F(Conversion, ProbeReadsTheSizeOfEachFormat)
{
    EXPECT_EQ(probe_size(source("a.png", rgb_png(31, 17))).value(), (Size{31, 17}));
    // b.png holds JPEG content, so the probe goes by content, not by extension.
    EXPECT_EQ(probe_size(source("b.png", rgb_jpeg(33, 9))).value(), (Size{33, 9}));
    // A header behind a large profile needs more than the first read.
    auto recipe = fixtures::noisy_jpeg(12, 7);
    // A 300,000-byte profile precedes the frame header in the file.
    recipe.icc = fixtures::noise(300000);
    EXPECT_EQ(probe_size(source("c.jpg", fixtures::make_jpeg(recipe))).value(), (Size{12, 7}));
    std::vector<fixtures::IcoImage> images;
    for (const std::uint32_t side : {16u, 256u, 32u})
        images.push_back({std::uint8_t(side & 0xFF), std::uint8_t(side & 0xFF), 0, 32,
                          encode_png(fixtures::pattern(Mode::RGB, {side, side - 1})).value()});
    // The largest image sits in the middle of the directory, and its directory bytes say 0 × 0.
    // The reported 256 × 255 therefore comes from the embedded stream.
    EXPECT_EQ(probe_size(source("d.ico", fixtures::make_ico(images))).value(), (Size{256, 255}));
}

TEST_F(Conversion, ProbeRefusesWhatConversionRefuses)
{
    EXPECT_FALSE(probe_size(source("text.png", {'t', 'e', 'x', 't'})));
    EXPECT_FALSE(probe_size(dir.path("missing.png")));
    // The folder root is a directory, not an image.
    EXPECT_FALSE(probe_size(dir.root()));
    const auto bomb = probe_size(source("bomb.png", fixtures::png_header_only(20000, 10000)));
    ASSERT_FALSE(bomb);
    // 20,000 × 10,000 = 200,000,000 pixels. The limit is enforced from the header alone, as in the
    // pixelLimit failure case.
    EXPECT_EQ(bomb.error().text, "Image size (200000000 pixels) exceeds limit of 178956970 pixels, could be "
                                 "decompression bomb DOS attack.");
    Bytes cut = rgb_png(10, 10);
    // Twenty bytes cannot hold the 8-byte signature, the 8-byte chunk head and the 13-byte IHDR
    // data, so the header itself is cut short.
    cut.resize(20);
    EXPECT_EQ(probe_size(source("cut.png", cut)).error().text, "image file is truncated");
}

TEST(QuotedPath, FollowsTheLiteralRules)
{
    // Single quotes are the default and each backslash is doubled. A lone single quote switches to
    // double quotes. With both quote kinds present, single quotes stay and the inner one is
    // escaped. A newline is written as the two characters \n.
    EXPECT_EQ(quoted_path("/a/b.png"), "'/a/b.png'");
    EXPECT_EQ(quoted_path(R"(C:\in\b.png)"), R"('C:\\in\\b.png')");
    EXPECT_EQ(quoted_path("it's.png"), R"("it's.png")");
    EXPECT_EQ(quoted_path(R"(it's "x".png)"), R"('it\'s "x".png')");
    EXPECT_EQ(quoted_path("a\nb"), R"('a\nb')");
}

} // namespace
