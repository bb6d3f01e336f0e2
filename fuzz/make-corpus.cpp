// Writes the seed corpus of the fuzz targets with our own encoders:
//   make-corpus fuzz/corpus
// Images are small and smooth so that every seed stays a few KB. ICO
// bitmap entries, which our writer never makes, are laid out here.

#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace imaging;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set by main from its single argument before any seed is written; every target gets its own
// subfolder.
std::filesystem::path root;

void save(const std::string& target, const std::string& name, const Bytes& bytes)
{
    // Each file lands in root/target/seed-name, with folders created as needed, and a failed write
    // throws for main to report.
    const auto folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + (folder / name).string());
}

Bytes must(Result<Bytes> bytes)
{
    // Turns an encoder failure into an exception carrying its text, so main stops with exit code
    // 1.
    if (!bytes)
        throw std::runtime_error(bytes.error().text);
    return std::move(bytes).value();
}

Bytes cut(const Bytes& bytes, std::size_t keep)
{
    // Keeps at most keep leading bytes: a 100-byte stream cut to 20 keeps 20, and a keep above the
    // size returns every byte.
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(keep, bytes.size())));
}

// Gradients with a little noise: compressible, yet every filter has work.
Image smooth(Mode mode, Size size, std::uint32_t seed = 1)
{
    Image image(mode, size);
    std::uint32_t state = seed * 2654435761u + 1;
    // next steps a shift-xor generator; its low two bits add 0 to 3 of noise to each sample.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const std::size_t per_row = image.row_samples();
    const std::size_t count = per_row * size.height;
    for (std::size_t i = 0; i < count; ++i) {
        // x counts samples, not pixels, so the channels of one pixel differ too; for x 2, y 1 and
        // noise 1 the value is 20, stored as 20, 5140 or 6000 by sample width, with 8-bit samples
        // keeping it modulo 256.
        const std::size_t x = i % per_row, y = i / per_row;
        const std::uint32_t value = std::uint32_t(x * 7 + y * 5) + (next() & 3);
        switch (sample_bytes(mode)) {
        case 1: image.samples<std::uint8_t>()[i] = static_cast<std::uint8_t>(value); break;
        case 2: image.samples<std::uint16_t>()[i] = static_cast<std::uint16_t>(value * 257); break;
        default: image.samples<std::int32_t>()[i] = static_cast<std::int32_t>(value * 300); break;
        }
    }
    // Bilevel samples become 0 or 255 by bit 3 of the gradient value, giving stripes of both
    // levels.
    if (mode == Mode::Bilevel)
        for (auto& sample : image.samples<std::uint8_t>())
            sample = sample & 8 ? 255 : 0;
    return image;
}

Image palette_image(Size size, std::size_t entries, Transparency transparency)
{
    Image image = smooth(Mode::P, size);
    // Indices are reduced modulo the entry count so every index names an entry; entry 2 is (80,
    // 253, 6), and i * 40 wraps past 255 in the larger palettes.
    for (auto& index : image.samples<std::uint8_t>())
        index = static_cast<std::uint8_t>(index % entries);
    for (std::size_t i = 0; i < entries; ++i)
        image.palette.insert(image.palette.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    image.transparency = std::move(transparency);
    return image;
}

void put_le16(Bytes& out, std::uint32_t value)
{
    // Least significant byte first: put_le32 of 0x12345678 writes 78 56 34 12.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(Bytes& out, std::uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

// A bitmap entry: BITMAPINFOHEADER, colour table, colour rows and AND mask,
// bottom up unless `top_down`.
Bytes bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t bits, bool top_down = false)
{
    Bytes out;
    put_le32(out, 40);
    put_le32(out, width);
    // The height field counts colour rows and AND mask rows together, hence twice the height, and
    // a negative value marks top-down rows.
    const std::int32_t stacked = std::int32_t(height * 2) * (top_down ? -1 : 1);
    put_le32(out, static_cast<std::uint32_t>(stacked));
    put_le16(out, 1);
    put_le16(out, bits);
    // These are the six zero fields of the header: compression, image size, both resolutions,
    // colours used and colours important.
    for (int i = 0; i < 6; ++i)
        put_le32(out, 0);
    // Depths up to 8 carry a colour table of 2^bits four-byte entries, such as 16 entries for 4
    // bits.
    if (bits <= 8)
        for (std::uint32_t i = 0; i < (1u << bits); ++i)
            put_le32(out, (i * 37) << 16 | (i * 91 & 0xFF) << 8 | (255 - i));
    // Rows are padded to 4 bytes: width 33 at 4 bits is 132 bits, stored as 20 bytes, and 8 pixels
    // at 24 bits take 24 bytes.
    const std::size_t colour_stride = (std::size_t(width) * bits + 31) / 32 * 4;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < colour_stride; ++i)
            out.push_back(static_cast<std::uint8_t>(i * 3 + y * 11));
    // The AND mask has one bit per pixel with the same padding, so width 33 takes 8 bytes per row;
    // every third row masks its first four pixels.
    const std::size_t mask_stride = (std::size_t(width) + 31) / 32 * 4;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < mask_stride; ++i)
            out.push_back(y % 3 == 0 ? 0xF0 : 0x00);
    return out;
}

struct Entry {
    std::uint32_t width, height, bits, colours;
    Bytes data;
};

Bytes ico(const std::vector<Entry>& entries)
{
    Bytes out;
    // The header holds reserved 0, type 1 and the entry count; image data follows the 16-byte
    // directory entries, so with two entries the first image starts at byte 38.
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const auto& entry : entries) {
        // Width and height get one byte each, so 256 is written as 0.
        out.insert(out.end(), {std::uint8_t(entry.width & 0xFF), std::uint8_t(entry.height & 0xFF),
                               std::uint8_t(entry.colours), 0});
        put_le16(out, 1);
        put_le16(out, entry.bits);
        put_le32(out, static_cast<std::uint32_t>(entry.data.size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(entry.data.size());
    }
    for (const auto& entry : entries)
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    return out;
}

void png_seeds()
{
    const Size small{7, 5};
    // One seed per pixel format and transparency form, plus single-row, single-column and 1x1
    // sizes, an embedded profile and the smallest-compression setting.
    save("png", "1.png", must(encode_png(smooth(Mode::Bilevel, {19, 4}))));
    save("png", "L.png", must(encode_png(smooth(Mode::L, small))));
    save("png", "LA.png", must(encode_png(smooth(Mode::LA, small))));
    save("png", "I16.png", must(encode_png(smooth(Mode::I16, small))));
    save("png", "I.png", must(encode_png(smooth(Mode::I, {3, 3}))));
    save("png", "RGB.png", must(encode_png(smooth(Mode::RGB, {16, 16}))));
    save("png", "RGBA.png", must(encode_png(smooth(Mode::RGBA, {16, 16}))));
    save("png", "RGBA-1x1.png", must(encode_png(smooth(Mode::RGBA, {1, 1}))));
    save("png", "RGB-wide.png", must(encode_png(smooth(Mode::RGB, {300, 1}))));
    save("png", "RGB-tall.png", must(encode_png(smooth(Mode::RGB, {1, 200}))));
    save("png", "RGBA-smallest.png", must(encode_png(smooth(Mode::RGBA, {20, 20}), PngCompression::Smallest)));
    save("png", "P2.png", must(encode_png(palette_image(small, 2, {}))));
    save("png", "P4-index.png", must(encode_png(palette_image(small, 4, PaletteIndex{2}))));
    save("png", "P16-alphas.png", must(encode_png(palette_image({9, 9}, 16, PaletteAlphas{{0, 64, 128, 255, 7}}))));
    save("png", "P200.png", must(encode_png(palette_image({17, 12}, 200, {}))));
    Image grey = smooth(Mode::L, small);
    grey.transparency = GreyLevel{12};
    save("png", "L-trns.png", must(encode_png(grey)));
    Image bilevel = smooth(Mode::Bilevel, {9, 3});
    bilevel.transparency = GreyLevel{1};
    save("png", "1-trns.png", must(encode_png(bilevel)));
    Image rgb = smooth(Mode::RGB, small);
    rgb.transparency = RgbColour{1, 2, 3};
    save("png", "RGB-trns.png", must(encode_png(rgb)));
    Image profiled = smooth(Mode::RGB, {4, 4});
    profiled.icc_profile.assign(300, 0x2A);
    save("png", "RGB-iccp.png", must(encode_png(profiled)));
    const Bytes whole = must(encode_png(smooth(Mode::RGB, {24, 24})));
    // The 20-byte cut ends inside the header chunk after the 8-byte signature, the half cut ends
    // inside the image data, and dropping 6 bytes cuts into the final 12-byte IEND chunk.
    save("png", "cut-header.png", cut(whole, 20));
    save("png", "cut-data.png", cut(whole, whole.size() / 2));
    save("png", "cut-iend.png", cut(whole, whole.size() - 6));
}

void jpeg_seeds()
{
    // Qualities 10, 50, 75 and 95 over every mode given to the JPEG writer here, including one
    // with a comment marker.
    save("jpeg", "L.jpg", must(encode_jpeg(smooth(Mode::L, {16, 8}), 50)));
    save("jpeg", "1.jpg", must(encode_jpeg(smooth(Mode::Bilevel, {9, 9}), 50)));
    save("jpeg", "RGB.jpg", must(encode_jpeg(smooth(Mode::RGB, {16, 16}), 50)));
    save("jpeg", "RGB-q10.jpg", must(encode_jpeg(smooth(Mode::RGB, {33, 17}), 10)));
    save("jpeg", "RGB-q95.jpg", must(encode_jpeg(smooth(Mode::RGB, {8, 8}), 95)));
    save("jpeg", "RGB-1x1.jpg", must(encode_jpeg(smooth(Mode::RGB, {1, 1}), 50)));
    save("jpeg", "RGBX.jpg", must(encode_jpeg(smooth(Mode::RGBX, {12, 5}), 50)));
    save("jpeg", "CMYK.jpg", must(encode_jpeg(smooth(Mode::CMYK, {10, 10}), 50)));
    save("jpeg", "YCbCr.jpg", must(encode_jpeg(smooth(Mode::YCbCr, {10, 6}), 50)));
    Image commented = smooth(Mode::RGB, {8, 8});
    commented.comment = "a comment that the reader carries";
    save("jpeg", "RGB-comment.jpg", must(encode_jpeg(commented, 50)));
    const Bytes whole = must(encode_jpeg(smooth(Mode::RGB, {32, 32}, 5), 75));
    // A seeded 32x32 image cut after 100 bytes, at two thirds, and without its last two bytes, the
    // end-of-image marker.
    save("jpeg", "cut-header.jpg", cut(whole, 100));
    save("jpeg", "cut-data.jpg", cut(whole, whole.size() * 2 / 3));
    save("jpeg", "no-eoi.jpg", cut(whole, whole.size() - 2));
}

void ico_seeds()
{
    save("ico", "empty.ico", must(encode_ico(smooth(Mode::RGBA, {15, 15}))));
    save("ico", "16.ico", must(encode_ico(smooth(Mode::RGBA, {16, 16}))));
    save("ico", "24x20.ico", must(encode_ico(smooth(Mode::RGBA, {24, 20}))));
    save("ico", "P-20.ico", must(encode_ico(palette_image({20, 20}, 16, PaletteAlphas{{0, 255}}))));
    save("ico", "L-17.ico", must(encode_ico(smooth(Mode::L, {17, 17}))));
    // Hand-built directories hold PNG entries, one of 256 pixels written as 0, and bitmap entries
    // of each depth, the 4-bit one 33 pixels wide with depth 0 and 16 colours in its directory
    // entry.
    Bytes png16 = must(encode_png(smooth(Mode::RGBA, {16, 16})));
    Bytes png32 = must(encode_png(smooth(Mode::RGB, {32, 32})));
    save("ico", "png-two.ico", ico({{16, 16, 32, 0, png16}, {32, 32, 24, 0, png32}}));
    save("ico", "png-256.ico", ico({{256, 256, 32, 0, must(encode_png(smooth(Mode::L, {256, 1})))}}));
    for (const std::uint32_t bits : {1u, 4u, 8u, 24u, 32u})
        save("ico", "bmp" + std::to_string(bits) + ".ico", ico({{8, 6, bits, 0, bitmap(8, 6, bits)}}));
    save("ico", "bmp32-topdown.ico", ico({{5, 3, 32, 0, bitmap(5, 3, 32, true)}}));
    save("ico", "bmp4-odd.ico", ico({{33, 2, 0, 16, bitmap(33, 2, 4)}}));
    save("ico", "bmp-and-png.ico", ico({{8, 8, 8, 0, bitmap(8, 8, 8)}, {8, 8, 32, 0, must(encode_png(smooth(Mode::RGBA, {8, 8})))},
                                        {4, 4, 1, 0, bitmap(4, 4, 1)}}));
    const Bytes whole = ico({{8, 6, 24, 0, bitmap(8, 6, 24)}});
    // 14 bytes keep the 6-byte header and 8 of the 16 directory bytes; the second cut drops the
    // tail of the AND mask.
    save("ico", "cut-directory.ico", cut(whole, 14));
    save("ico", "cut-bitmap.ico", cut(whole, whole.size() - 10));
}

void get_meta_seeds()
{
    // Seeds for all three formats plus text, an empty file and a PNG cut after 30 bytes, for which
    // the target accepts an empty record or a complete one.
    save("get_meta", "RGB.png", must(encode_png(smooth(Mode::RGB, {13, 7}))));
    save("get_meta", "P.png", must(encode_png(palette_image({5, 5}, 4, {}))));
    save("get_meta", "L.jpg", must(encode_jpeg(smooth(Mode::L, {9, 11}), 50)));
    save("get_meta", "CMYK.jpg", must(encode_jpeg(smooth(Mode::CMYK, {8, 8}), 50)));
    save("get_meta", "png.ico", must(encode_ico(smooth(Mode::RGBA, {24, 24}))));
    save("get_meta", "bmp.ico", ico({{8, 6, 8, 0, bitmap(8, 6, 8)}, {4, 4, 32, 0, bitmap(4, 4, 32)}}));
    save("get_meta", "text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'});
    save("get_meta", "empty", {});
    const Bytes whole = must(encode_png(smooth(Mode::RGB, {12, 12})));
    save("get_meta", "cut.png", cut(whole, 30));
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 for wrong usage and 1 when any seed fails; the seed groups stop at the first
    // failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-corpus <corpus folder>\n");
        return 2;
    }
    root = argv[1];
    try {
        png_seeds();
        jpeg_seeds();
        ico_seeds();
        get_meta_seeds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-corpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
