/*
 * Supplies the helpers the imaging tests use to build, inspect and store sample files: a scratch
 * directory, seeded noise bytes, PNG, JPEG, ICO and bitmap writers, and parsers that split PNG
 * chunks, JPEG segments and ICO directories back into parts. The PNG writer goes through libpng
 * and the JPEG writer through libjpeg, each collecting its output in memory. Raw PNG edits work on
 * byte offsets from the 8-byte signature, and chunks are rebuilt with a zlib CRC so the result
 * still passes checks. `pattern` fills an `imaging::Image` from the same noise source, so an equal
 * seed gives equal pixels.
 */
#include "fixtures.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixtures {

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable and keep that
    // suffix.
    std::string pattern = (std::filesystem::temp_directory_path() / "pictavo-imaging-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

TempDir::~TempDir()
{
    // Removal errors are dropped so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string& name) const
{
    // Joins with a plain '/' and does not check that the name stays inside the root.
    return root_ + "/" + name;
}

void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

Bytes noise(std::size_t count, std::uint32_t seed)
{
    Bytes out(count);
    // Mixing the seed first makes nearby seeds start from unrelated states; the +1 keeps a zero
    // product from giving a zero state, which the xor-shift steps would never leave.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes bits 7 to 14 of the state instead of the low byte.
        byte = static_cast<std::uint8_t>(state >> 7);
    }
    return out;
}

namespace {

void png_fail(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "fixture libpng error: %s\n", message);
    // Jumps back to the setjmp point in make_png, which frees the structs and throws.
    png_longjmp(png, 1);
}

void png_append(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the output vector passed to png_set_write_fn.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void png_no_flush(png_structp) {}

void put_be32(Bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

void put_le16(Bytes& out, std::uint32_t v)
{
    out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}

void put_le32(Bytes& out, std::uint32_t v)
{
    put_le16(out, v & 0xFFFF);
    // Low half first, giving little-endian order.
    put_le16(out, v >> 16);
}

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

} // namespace

Bytes make_png(const PngRecipe& recipe)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(recipe.height);
    // Stride comes from the buffer length: 30 bytes over 3 rows gives 10 bytes per row. The max
    // keeps a zero height from dividing by zero.
    const std::size_t stride = recipe.rows.size() / std::max<std::uint32_t>(recipe.height, 1);
    for (std::uint32_t y = 0; y < recipe.height; ++y)
        rows[y] = const_cast<png_bytep>(recipe.rows.data() + y * stride);
    std::vector<png_color> palette;
    // Palette bytes are read as RGB triples; one or two trailing bytes are ignored.
    for (std::size_t i = 0; i + 2 < recipe.palette.size(); i += 3)
        palette.push_back(png_color{recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
    png_color_16 colour{};
    // Any libpng error after this point lands here through png_fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("fixture PNG failed");
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.colour_type,
                 recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!recipe.trns_alpha.empty())
        png_set_tRNS(png, info, recipe.trns_alpha.data(), int(recipe.trns_alpha.size()), nullptr);
    // Grey and RGB transparency share one colour struct; each call passes only the fields its
    // colour type uses.
    if (recipe.trns_grey) {
        colour.gray = *recipe.trns_grey;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    if (recipe.trns_rgb) {
        colour.red = (*recipe.trns_rgb)[0];
        colour.green = (*recipe.trns_rgb)[1];
        colour.blue = (*recipe.trns_rgb)[2];
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_text text{};
    if (recipe.extra_chunks) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>("a text chunk");
        png_set_text(png, info, &text, 1);
        png_set_gAMA(png, info, 0.45455);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes chunk_bytes(const std::string& type, const Bytes& data)
{
    Bytes out;
    put_be32(out, std::uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC skips the 4 length bytes and covers type plus data; an empty IEND chunk gives 12
    // bytes in all.
    put_be32(out, std::uint32_t(crc32_z(0, out.data() + 4, out.size() - 4)));
    return out;
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    // Bit depth 8, then colour type, compression, filter and interlace all zero.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    const Bytes chunk = chunk_bytes("IHDR", ihdr);
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes insert_chunk(const Bytes& png, const std::string& type, const Bytes& data)
{
    // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk (12 bytes of framing and 13 of
    // data), so the new chunk goes right after IHDR.
    Bytes out(png.begin(), png.begin() + 33);
    const Bytes chunk = chunk_bytes(type, data);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

Bytes insert_chunk_before(const Bytes& png, const std::string& before, const Bytes& chunk)
{
    std::size_t at = 8;
    // Steps over whole chunks, each taking 12 bytes plus its data length, until the type field
    // matches.
    while (at + 12 <= png.size() && std::string(png.begin() + std::ptrdiff_t(at + 4), png.begin() + std::ptrdiff_t(at + 8)) != before)
        at += 12 + be32(&png[at]);
    // Also reached when the walk stops on a truncated tail.
    if (at + 12 > png.size())
        throw std::runtime_error("no " + before + " chunk");
    Bytes out(png.begin(), png.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.end());
    return out;
}

std::vector<Chunk> png_chunks(const Bytes& png)
{
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(&png[at]);
        // A chunk whose declared length runs past the end stops the scan, so truncated input
        // yields the chunks before it.
        if (at + 12 + length > png.size())
            break;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        chunk.data.assign(png.begin() + std::ptrdiff_t(at + 8), png.begin() + std::ptrdiff_t(at + 8 + length));
        // A bad CRC is recorded rather than rejected, so tests can check for broken chunks.
        chunk.crc_ok = crc32_z(0, &png[at + 4], 4 + length) == be32(&png[at + 8 + length]);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

std::vector<std::string> chunk_types(const Bytes& png)
{
    std::vector<std::string> types;
    for (const auto& chunk : png_chunks(png))
        types.push_back(chunk.type);
    return types;
}

std::optional<Bytes> chunk_data(const Bytes& png, const std::string& type)
{
    for (auto& chunk : png_chunks(png))
        if (chunk.type == type)
            return std::move(chunk.data);
    return std::nullopt;
}

Decoded libpng_decode_rgba(const Bytes& png)
{
    Decoded decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On a failed header read, `decoded` is returned with ok left at its default.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return decoded;
    image.format = PNG_FORMAT_RGBA;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 tells libpng to use the packed width times four bytes.
    decoded.ok = png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) != 0;
    decoded.width = image.width;
    decoded.height = image.height;
    png_image_free(&image);
    return decoded;
}

Bytes make_jpeg(const JpegRecipe& recipe)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = recipe.width;
    info.image_height = recipe.height;
    info.input_components = recipe.components;
    // 1 component means greyscale and 3 RGB; any other count is treated as CMYK.
    info.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, recipe.quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Markers must be written after jpeg_start_compress and before the first scanline; APP1
    // carries the Exif block.
    if (!recipe.exif.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, recipe.exif.data(), unsigned(recipe.exif.size()));
    if (!recipe.icc.empty())
        jpeg_write_icc_profile(&info, recipe.icc.data(), unsigned(recipe.icc.size()));
    if (!recipe.comment.empty())
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(recipe.comment.data()),
                          unsigned(recipe.comment.size()));
    const std::size_t stride = std::size_t(recipe.width) * std::size_t(recipe.components);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(recipe.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer with malloc, so it is copied out and released with free.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

JpegRecipe noisy_jpeg(std::uint32_t width, std::uint32_t height)
{
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    // Three bytes per pixel matches the default of 3 components in the recipe.
    recipe.pixels = noise(std::size_t(width) * height * 3);
    return recipe;
}

std::vector<std::pair<std::uint8_t, Bytes>> jpeg_segments(const Bytes& jpeg)
{
    std::vector<std::pair<std::uint8_t, Bytes>> segments;
    // Offset 2 skips the SOI marker, which has no length field.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes, so the payload runs from at+4 to
        // at+2+length.
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (at + 2 + length > jpeg.size())
            break;
        segments.emplace_back(marker, Bytes(jpeg.begin() + std::ptrdiff_t(at + 4), jpeg.begin() + std::ptrdiff_t(at + 2 + length)));
        // Entropy-coded data follows start-of-scan without a length, so parsing ends with that
        // segment.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

Bytes exif_orientation(std::uint16_t orientation)
{
    // Exif header, then a little-endian TIFF header ("II", 42) whose first directory starts at
    // offset 8.
    Bytes out = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    put_le16(out, 1);            // one entry
    put_le16(out, 0x0112);       // orientation
    put_le16(out, 3);            // SHORT
    put_le32(out, 1);            // one value
    put_le16(out, orientation);
    // The short value is padded to fill the 4-byte value field.
    put_le16(out, 0);
    put_le32(out, 0); // no next directory
    return out;
}

IcoFile parse_ico(const Bytes& ico)
{
    IcoFile file;
    if (ico.size() < 6)
        return file;
    file.reserved = std::uint16_t(le16(&ico[0]));
    file.type = std::uint16_t(le16(&ico[2]));
    file.count = std::uint16_t(le16(&ico[4]));
    // Stops at the declared count or when fewer than 16 bytes remain, so a short file yields a
    // partial list.
    for (std::size_t k = 0; k < file.count && 6 + 16 * (k + 1) <= ico.size(); ++k) {
        const std::uint8_t* e = &ico[6 + 16 * k];
        file.entries.push_back(IcoEntry{e[0], e[1], e[2], e[3], std::uint16_t(le16(e + 4)), std::uint16_t(le16(e + 6)),
                                        le32(e + 8), le32(e + 12)});
    }
    return file;
}

Bytes ico_stream(const Bytes& ico, const IcoEntry& entry)
{
    return Bytes(ico.begin() + entry.offset, ico.begin() + entry.offset + entry.length);
}

Bytes make_ico(const std::vector<IcoImage>& images)
{
    Bytes out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, std::uint32_t(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image; with images of
    // 100 and 50 bytes the offsets are 38 and 138.
    std::uint32_t offset = std::uint32_t(6 + 16 * images.size());
    for (const auto& image : images) {
        // The fourth byte is the reserved field, written as zero.
        out.insert(out.end(), {image.width_byte, image.height_byte, image.colours, 0});
        put_le16(out, 1);
        put_le16(out, image.bits);
        put_le32(out, std::uint32_t(image.data.size()));
        put_le32(out, offset);
        offset += std::uint32_t(image.data.size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}

Bytes make_bitmap(std::uint32_t width, std::uint32_t height, int bits, const Bytes& table_bgrx,
                  const std::vector<std::uint32_t>& pixels, const Bytes& mask)
{
    Bytes out;
    put_le32(out, 40);
    put_le32(out, width);
    // The height is doubled because the stored rows hold the colour image and the AND mask
    // together.
    put_le32(out, height * 2);
    put_le16(out, 1);
    put_le16(out, std::uint32_t(bits));
    for (int i = 0; i < 6; ++i)
        put_le32(out, 0); // compression, image size, resolution, colours used and important
    out.insert(out.end(), table_bgrx.begin(), table_bgrx.end());
    // Rows are padded to 4 bytes: width 3 at 4 bits gives (12+31)/32*4 = 4 bytes.
    const std::size_t colour_stride = (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4;
    const std::size_t mask_stride = (std::size_t(width) + 31) / 32 * 4;
    // Rows are written bottom-up, from row height-1 down to 0.
    for (std::uint32_t row = height; row-- > 0;) {
        Bytes line(colour_stride, 0);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[row * width + x];
            if (bits == 32 || bits == 24) {
                const std::size_t at = x * std::size_t(bits / 8);
                // The pixel value is written low byte first, so 0xAARRGGBB lands as B, G, R, A.
                line[at] = std::uint8_t(p);
                line[at + 1] = std::uint8_t(p >> 8);
                line[at + 2] = std::uint8_t(p >> 16);
                if (bits == 32)
                    line[at + 3] = std::uint8_t(p >> 24);
            } else {
                const std::size_t bit = x * std::size_t(bits);
                // Sub-byte pixels are packed from the high bits; at 4 bits, x=1 has bit 4 and
                // shift 8-4-4=0, filling the low nibble.
                line[bit / 8] = std::uint8_t(line[bit / 8] | p << (8 - std::size_t(bits) - bit % 8));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    for (std::uint32_t row = height; row-- > 0;) {
        Bytes line(mask_stride, 0);
        for (std::uint32_t x = 0; x < width; ++x)
            if (mask[row * width + x])
                line[x / 8] = std::uint8_t(line[x / 8] | 0x80 >> (x % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

imaging::Image pattern(imaging::Mode mode, imaging::Size size, std::uint32_t seed)
{
    imaging::Image image(mode, size);
    const std::size_t count = image.row_samples() * size.height;
    // Four noise bytes per sample cover the widest sample size.
    const Bytes bytes = noise(count * 4, seed);
    switch (imaging::sample_bytes(mode)) {
    case 1: {
        auto samples = image.samples<std::uint8_t>();
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = mode == imaging::Mode::Bilevel ? (bytes[i] & 1 ? 255 : 0) : bytes[i];
        break;
    }
    case 2: {
        auto samples = image.samples<std::uint16_t>();
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = std::uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        break;
    }
    default: {
        auto samples = image.samples<std::int32_t>();
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = std::int32_t(bytes[4 * i] << 8 | bytes[4 * i + 1]);
        break;
    }
    }
    if (mode == imaging::Mode::P) {
        image.palette = noise(16 * 3, seed + 7);
        // Indices are reduced mod 16 so every one falls inside the 16-entry palette.
        for (auto& index : image.samples<std::uint8_t>())
            index = std::uint8_t(index % 16);
    }
    return image;
}

} // namespace fixtures
