/*
 * Reads PNG through libpng and writes it with zlib directly. PngReader sets libpng to skip most
 * ancillary chunks, refuses oversized or impossibly short streams before allocating, transforms
 * rows into one of the Modes and streams them through a RowFeed; the colour profile and palette
 * alphas come straight from the raw chunks via walk_chunks. Writing packs each row, filters it and
 * deflates it, either row by row in PngWriter, whose State carries the previous row and the
 * growing zlib output between add_rows calls, or in encode_png's whole-image trials, where the
 * smallest wins; assemble then wraps the stream in chunks.
 */
#include "imaging/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace imaging {

namespace {

// ---------------------------------------------------------------------------
// Reading

struct PngInput {
    // Serves as libpng's I/O and error pointer: position is the next byte read_bytes hands out,
    // truncated records a read past the end, and message holds the last libpng error text, cut to
    // 255 characters.
    std::span<const std::uint8_t> data;
    std::size_t position = 0;
    bool truncated = false;
    char message[256] = {};
};

void read_bytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // Compared with the remaining length, so position + length cannot overflow, and position never
    // passes the data's size.
    if (length > input->data.size() - input->position) {
        // Set before png_error, which does not return, so error() reports truncation rather than
        // libpng's text.
        input->truncated = true;
        png_error(png, truncated_text);
    }
    std::memcpy(out, input->data.data() + input->position, length);
    input->position += length;
}

// libpng's error handler: copies the message into PngInput, then jumps back to the active
// png_guard.
[[noreturn]] void raise_error(png_structp png, png_const_charp message)
{
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(input->message, sizeof input->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; they never stop a read.
void ignore_warning(png_structp, png_const_charp) {}

// The one place where libpng may longjmp to: runs `step` and says whether it
// completed. Steps hold no object with a destructor, so the jump skips
// nothing that needs cleaning up.
template <class Step>
bool png_guard(png_structp png, Step&& step)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    step();
    return true;
}

// libpng would validate, and may drop, an odd colour profile; we take the
// source's profile as it stands, so iCCP is read here and these ancillary
// chunks are skipped unread.
constexpr png_byte skipped_chunks[] = "iCCP\0sRGB\0gAMA\0cHRM\0tEXt\0zTXt\0iTXt\0eXIf\0tIME\0pHYs\0bKGD\0hIST\0sPLT\0sBIT";
// Fourteen names, each four letters followed by a zero, the layout png_set_keep_unknown_chunks
// takes; the count has to match the list.
constexpr int skipped_chunk_count = 14;

// Profiles beyond this are refused rather than inflated: a tiny chunk could
// otherwise expand to gigabytes.
constexpr std::size_t profile_limit = 64u << 20;

// Big-endian 32-bit value, as PNG stores lengths, sizes and CRCs.
std::uint32_t read_be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Gives nothing when zlib cannot start, reports an error, runs out of input before the stream
// ends, or has produced more than profile_limit bytes without reaching its end.
std::vector<std::uint8_t> inflate_profile(std::span<const std::uint8_t> compressed)
{
    std::vector<std::uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return out;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(compressed.size());
    std::uint8_t buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        // Input used up with output room still free means the deflate data stopped short.
        if (out.size() > profile_limit || (status == Z_OK && z.avail_in == 0 && z.avail_out != 0))
            break;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        out.clear();
    return out;
}

// A chunk ahead of the image data as it stands in the file.
struct RawChunk {
    std::string_view type;
    std::span<const std::uint8_t> body;
    std::uint32_t crc;

    // The CRC covers the type and the body, which lie one after the other.
    bool intact() const
    {
        // type points into the file, so the body follows its four bytes there and one crc32 call
        // covers both.
        return crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4 + body.size()) == crc;
    }
};

// Hands `visit` the chunks ahead of the image data in order, until it
// returns true or a chunk runs past the end of the data.
template <class Visit>
void walk_chunks(std::span<const std::uint8_t> data, Visit&& visit)
{
    // Starts after the 8-byte signature; each chunk needs 12 bytes for the length, type and CRC
    // around its body.
    std::size_t position = sizeof png_signature;
    while (data.size() - position >= 12) {
        const std::uint64_t length = read_be32(&data[position]);
        const std::string_view type(reinterpret_cast<const char*>(&data[position + 4]), 4);
        // A length running past the data ends the walk, which also keeps the CRC read below inside
        // the data.
        if (type == "IDAT" || type == "IEND" || length > data.size() - position - 12)
            return;
        if (visit(RawChunk{type, data.subspan(position + 8, length), read_be32(&data[position + 8 + length])}))
            return;
        position += 12 + length;
    }
}

// The profile of the first iCCP chunk before the image data; a damaged one
// is dropped, as an ancillary chunk may be.
std::vector<std::uint8_t> read_profile(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> profile;
    walk_chunks(data, [&](const RawChunk& chunk) {
        if (chunk.type != "iCCP")
            return false;
        // A damaged first iCCP chunk ends the search with no profile; later iCCP chunks are not
        // examined.
        if (!chunk.intact())
            return true;
        const auto body = chunk.body;
        // A name of 1 to 79 bytes and its terminating zero.
        const auto name_limit = body.begin() + std::min<std::size_t>(body.size(), 80);
        // The zero is looked for in the first 80 bytes only; without one, no profile.
        const auto name_end = std::find(body.begin(), name_limit, 0);
        // header counts the name, its zero and the compression-method byte: for the 11-byte name
        // "ICC Profile" it is 13, and body[12], the method, must be 0.
        const auto header = std::size_t(name_end - body.begin()) + 2;
        if (name_end != name_limit && header <= body.size() && body[header - 1] == 0)
            profile = inflate_profile(body.subspan(header));
        return true;
    });
    return profile;
}

// The alpha values of a palette image's tRNS chunk, all of them. libpng
// drops a chunk with more values than the palette has entries, yet such
// files exist and other readers take them; the writers cut the values to the
// palette. Otherwise the chunk counts where libpng would take it: the first
// one behind PLTE that is intact and not empty.
std::vector<std::uint8_t> read_palette_alphas(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> alphas;
    bool behind_palette = false;
    walk_chunks(data, [&](const RawChunk& chunk) {
        // A tRNS before PLTE, empty or with a bad CRC is passed over and the walk goes on to a
        // later one.
        if (chunk.type == "PLTE")
            behind_palette = true;
        else if (chunk.type == "tRNS" && behind_palette && !chunk.body.empty() && chunk.intact()) {
            alphas.assign(chunk.body.begin(), chunk.body.end());
            return true;
        }
        return false;
    });
    return alphas;
}

class PngReader {
public:
    // Either creation can fail; read_header then reports out of memory.
    explicit PngReader(std::span<const std::uint8_t> data) : input_{data}
    {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input_, raise_error, ignore_warning);
        if (png_)
            info_ = png_create_info_struct(png_);
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    Result<Size> read_header()
    {
        if (!png_ || !info_)
            return Error{"out of memory"};
        png_struct* png = png_;
        png_info* info = info_;
        // Reads come from input_ through read_bytes; the error pointer given at creation is the
        // same struct.
        png_set_read_fn(png, &input_, read_bytes);
        // Our own pixel limit governs, not libpng's default one.
        png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
        // Chunks named in skipped_chunks are dropped without libpng parsing them.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped_chunks, skipped_chunk_count);
        // The claimed size is refused before libpng reads on, so a header
        // alone is enough to turn a bomb away.
        const auto& data = input_.data;
        // Bytes 8–11 are IHDR's length and 12–15 its type, so 16–23 hold width and height; a file
        // too short or without IHDR there is left for libpng to judge.
        if (data.size() >= 24 && std::string_view(reinterpret_cast<const char*>(&data[12]), 4) == "IHDR") {
            if (auto refused = check_pixel_limit({read_be32(&data[16]), read_be32(&data[20])}))
                return *refused;
        }
        if (!png_guard(png, [&] { png_read_info(png, info); }))
            return error();
        const Size size{png_get_image_width(png, info), png_get_image_height(png, info)};
        // Checked again on the values libpng parsed.
        if (auto refused = check_pixel_limit(size))
            return *refused;
        return size;
    }

    Result<Image> read_image(RowSink* sink)
    {
        auto size = read_header();
        if (!size)
            return size.error();
        png_struct* png = png_;
        png_info* info = info_;
        const int depth = png_get_bit_depth(png, info);
        const int colour_type = png_get_color_type(png, info);

        // RGB with alpha (type 6) falls to the default RGBA. Grey at 2, 4 or 8 bits becomes L,
        // 1-bit grey Bilevel, 16-bit grey I16; 16-bit grey with alpha becomes RGBA, there being no
        // 16-bit LA mode.
        Mode mode = Mode::RGBA;
        switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY: mode = depth == 1 ? Mode::Bilevel : depth == 16 ? Mode::I16 : Mode::L; break;
        case PNG_COLOR_TYPE_RGB: mode = Mode::RGB; break;
        case PNG_COLOR_TYPE_PALETTE: mode = Mode::P; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: mode = depth == 16 ? Mode::RGBA : Mode::LA; break;
        default: break;
        }
        // Deflate expands at most 1032-fold, so a stream shorter than this
        // cannot hold the rows: refused before their buffer exists.
        constexpr std::uint64_t deflate_ratio = 1032;
        // Uses rows as stored, before any transformation: 10000 × 10000 RGBA at 8 bits has
        // 40000-byte rows, 400,000,000 bytes in all, so a file under 387,596 bytes is refused.
        if (std::uint64_t(png_get_rowbytes(png, info)) * size.value().height / deflate_ratio > input_.data.size())
            return truncated_error();
        // Interlaced rows are complete only after the last pass.
        const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
        // Interlaced images ask for their whole image, each pass writing rows across all of it.
        Image image = RowFeed::image_for(sink, mode, size.value(), interlaced);
        RowFeed feed(sink, image);
        read_metadata(image, colour_type, depth);

        int passes = 1;
        const bool ok = png_guard(png, [&] {
            // Below 8 bits each sample is unpacked into its own byte; palette indices keep their
            // values.
            if (depth < 8)
                png_set_packing(png);
            // 16-bit data is cut to 8 bits except where the mode keeps 16.
            if (depth == 16 && mode != Mode::I16)
                png_set_strip_16(png);
            // PNG stores 16-bit samples big-endian; swapped only on little-endian hosts, giving
            // native order.
            if (mode == Mode::I16 && std::endian::native == std::endian::little)
                png_set_swap(png);
            // 16-bit grey with alpha, already stripped to 8 bits, is widened to RGBA.
            if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA && mode == Mode::RGBA)
                png_set_gray_to_rgb(png);
            // Seven passes for Adam7 interlacing, one otherwise.
            passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
        });
        if (!ok)
            return error();
        const std::size_t row_bytes = image.row_samples() * std::size_t(sample_bytes(mode));
        // After the transformations every libpng row must be exactly one image row; anything else
        // is refused here rather than overrunning a row.
        if (png_get_rowbytes(png, info) != row_bytes)
            return Error{"unsupported PNG layout"};

        // 2- and 4-bit grey comes unpacked to one byte per sample; stretched
        // to the 8-bit range here.
        const int grey_scale = colour_type == PNG_COLOR_TYPE_GRAY && depth < 8 ? 255 / ((1 << depth) - 1) : 1;
        // grey_scale is 85 at 2 bits and 17 at 4 bits, and 255 at 1 bit, turning 0 and 1 into the
        // 0 and 255 Bilevel holds; it stays 1 for palette data and for 8 bits or more.
        auto stretch = [&](png_bytep first, png_bytep end) {
            if (grey_scale != 1)
                std::for_each(first, end, [grey_scale](png_byte& sample) { sample = static_cast<png_byte>(sample * grey_scale); });
        };
        const std::uint32_t height = image.height();
        if (passes == 1) {
            // Row by row, so that each row can be passed on at once.
            for (std::uint32_t y = 0; y < height; ++y) {
                // With bands this may move the feed to the next band; the row goes to the sink as
                // soon as it is final.
                png_bytep row = feed.row(y);
                if (!png_guard(png, [&] { png_read_row(png, row, nullptr); }))
                    return error();
                stretch(row, row + row_bytes);
                feed.rows(y + 1);
            }
        } else if (height > 0) {
            // The feed never uses bands for interlaced images, so every pointer lies in the
            // contiguous image and one stretch covers all rows.
            std::vector<png_bytep> rows(height);
            for (std::uint32_t y = 0; y < height; ++y)
                rows[y] = feed.row(y);
            png_bytepp row_pointers = rows.data();
            if (!png_guard(png, [&] { png_read_image(png, row_pointers); }))
                return error();
            stretch(rows[0], rows[0] + std::size_t(height) * row_bytes);
            // The sink learns of rows only once every pass is done.
            feed.rows(height);
        }
        // Read from the raw bytes, libpng having been told to skip iCCP.
        image.icc_profile = read_profile(input_.data);
        return image;
    }

private:
    Error error() const
    {
        if (input_.truncated)
            return truncated_error();
        return Error{input_.message};
    }

    void read_metadata(Image& image, int colour_type, int depth)
    {
        if (colour_type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp palette = nullptr;
            int entries = 0;
            // Entries become flat red, green, blue triples; without PLTE the palette stays empty.
            if (png_get_PLTE(png_, info_, &palette, &entries)) {
                for (int i = 0; i < entries; ++i)
                    image.palette.insert(image.palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
            }
            // Taken from the raw chunk, so values beyond the palette's size survive.
            if (auto alphas = read_palette_alphas(input_.data); !alphas.empty())
                image.transparency = PaletteAlphas{std::move(alphas)};
            return;
        }
        png_color_16p colour = nullptr;
        if (!png_get_tRNS(png_, info_, nullptr, nullptr, &colour))
            return;
        if (colour_type == PNG_COLOR_TYPE_GRAY && colour) {
            // 2- and 4-bit grey becomes 8-bit "L": the transparent level
            // has to name the same grey at the new depth.
            const int scale = depth == 2 || depth == 4 ? 255 / ((1 << depth) - 1) : 1;
            // Level 3 at 4 bits becomes 51, the grey that stretch gives those pixels; 8- and
            // 16-bit levels are kept, 16-bit grey staying I16.
            image.transparency = GreyLevel{colour->gray * scale};
        } else if (colour_type == PNG_COLOR_TYPE_RGB && colour) {
            const int shift = depth == 16 ? 8 : 0;
            // 16-bit RGB is stripped to 8 bits, so the colour keeps its high byte: 0xABCD becomes
            // 0xAB.
            image.transparency = RgbColour{colour->red >> shift, colour->green >> shift, colour->blue >> shift};
        }
    }

    PngInput input_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// ---------------------------------------------------------------------------
// Writing

struct Layout {
    // Colour type and bit depth as IHDR stores them: 0 grey, 2 RGB, 3 palette, 4 grey with alpha,
    // 6 RGBA.
    int colour_type;
    int bit_depth;
};

std::size_t palette_entries(const Image& image)
{
    // An empty palette counts as one entry and more than 256 are cut; a trailing partial triple is
    // dropped by the division. PLTE and tRNS are both sized by this.
    return std::clamp<std::size_t>(image.palette.size() / 3, 1, 256);
}

std::optional<Layout> layout_of(const Image& image)
{
    switch (image.mode()) {
    case Mode::Bilevel: return Layout{0, 1};
    case Mode::L: return Layout{0, 8};
    case Mode::LA: return Layout{4, 8};
    case Mode::I16:
    case Mode::I: return Layout{0, 16};
    case Mode::RGB: return Layout{2, 8};
    case Mode::RGBA: return Layout{6, 8};
    case Mode::P: {
        const std::size_t n = palette_entries(image);
        // The smallest depth that indexes every entry: 3 entries take 2 bits, 10 take 4, 17 or
        // more take 8.
        return Layout{3, n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8};
    }
    default: return std::nullopt;
    }
}

void put_be16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put_be16(out, value >> 16);
    put_be16(out, value & 0xFFFF);
}

// The CRC covers the type and data just appended, read back from out.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data)
{
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = crc32_z(0, &out[start], out.size() - start);
    put_be32(out, static_cast<std::uint32_t>(crc));
}

std::uint16_t clamp16(std::int64_t value)
{
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535));
}

// An empty result means no tRNS chunk is written.
std::vector<std::uint8_t> transparency_chunk(const Image& image)
{
    std::vector<std::uint8_t> data;
    const auto& t = image.transparency;
    if (image.mode() == Mode::P) {
        const std::size_t n = palette_entries(image);
        if (auto* alphas = std::get_if<PaletteAlphas>(&t))
            data = alphas->values;
        else if (auto* index = std::get_if<PaletteIndex>(&t)) {
            // A single transparent index n becomes n opaque entries and then a 0: index 3 gives
            // 255, 255, 255, 0.
            data.assign(std::size_t(std::clamp(index->index, 0, 255)), 255);
            data.push_back(0);
        } else if (std::holds_alternative<std::monostate>(t))
            data = image.palette_alpha;
        // Values beyond the palette are cut, including extra ones kept from the source.
        if (data.size() > n)
            data.resize(n);
    } else if (auto* grey = std::get_if<GreyLevel>(&t)) {
        // A grey level applies only to grey modes and a colour only to RGB, otherwise no chunk;
        // each value is two big-endian bytes clamped to 0..65535.
        if (image.mode() == Mode::Bilevel || image.mode() == Mode::L || image.mode() == Mode::I
            || image.mode() == Mode::I16)
            put_be16(data, clamp16(grey->level));
    } else if (auto* rgb = std::get_if<RgbColour>(&t)) {
        if (image.mode() == Mode::RGB) {
            put_be16(data, clamp16(rgb->red));
            put_be16(data, clamp16(rgb->green));
            put_be16(data, clamp16(rgb->blue));
        }
    }
    return data;
}

// One row as PNG stores it: packed below 8 bits, big-endian at 16.
void pack_row(const Image& image, int bit_depth, std::uint32_t y, std::uint8_t* out)
{
    const std::size_t samples = image.row_samples();
    // Indexes the whole sample vector, so the image must hold every row up to y in place.
    const std::size_t first = samples * y;
    switch (image.mode()) {
    case Mode::I16: {
        const auto row = image.samples<std::uint16_t>().subspan(first, samples);
        for (std::size_t x = 0; x < samples; ++x) {
            out[2 * x] = static_cast<std::uint8_t>(row[x] >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(row[x]);
        }
        return;
    }
    case Mode::I: {
        const auto row = image.samples<std::int32_t>().subspan(first, samples);
        for (std::size_t x = 0; x < samples; ++x) {
            // Values outside 0..65535 are clamped, not wrapped.
            const std::uint16_t value = clamp16(row[x]);
            out[2 * x] = static_cast<std::uint8_t>(value >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(value);
        }
        return;
    }
    default: break;
    }
    const auto row = image.samples<std::uint8_t>().subspan(first, samples);
    if (bit_depth == 8) {
        std::copy(row.begin(), row.end(), out);
        return;
    }
    const bool bilevel = image.mode() == Mode::Bilevel;
    const int per_byte = 8 / bit_depth;
    const unsigned mask = (1u << bit_depth) - 1;
    // Cleared first because samples are ORed in; unused low bits of the last byte stay 0.
    std::memset(out, 0, (samples + per_byte - 1) / per_byte);
    for (std::size_t x = 0; x < samples; ++x) {
        // Bilevel becomes 1 for any nonzero byte; other sub-byte samples, palette indices, keep
        // only their low bit_depth bits.
        const unsigned value = bilevel ? (row[x] != 0) : (row[x] & mask);
        // Samples fill each byte from the top: at 2 bits, x = 1 lands at shift 4 and x = 3 at
        // shift 0.
        const int shift = 8 - bit_depth * int(x % per_byte + 1);
        out[x / per_byte] = static_cast<std::uint8_t>(out[x / per_byte] | value << shift);
    }
}

// Ties go to a, then b, as PNG's Paeth predictor requires.
int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Applies filter `type` to `row` (with `previous` the unfiltered row above,
// all zero for the first row). One loop per type keeps the choice out of
// the loop over the bytes.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* previous, std::size_t length,
                std::size_t bpp, std::uint8_t* out)
{
    // The first bpp bytes have no left neighbour, so a and c count as 0 there; lead also keeps a
    // row shorter than bpp in bounds.
    const std::size_t lead = std::min(bpp, length);
    auto apply = [&](auto predict) {
        for (std::size_t i = 0; i < lead; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - predict(0, previous[i], 0));
        for (std::size_t i = lead; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(row[i] - predict(row[i - bpp], previous[i], previous[i - bpp]));
    };
    switch (type) {
    case 1: apply([](int a, int, int) { return a; }); break;
    case 2: apply([](int, int b, int) { return b; }); break;
    // The sum of two bytes fits an int, and the division floors, as the Average filter needs.
    case 3: apply([](int a, int b, int) { return (a + b) / 2; }); break;
    case 4: apply([](int a, int b, int c) { return paeth(a, b, c); }); break;
    default: std::copy(row, row + length, out); break;
    }
}

// The filter-type byte and filtered bytes of one row into `target`.
// Adaptive filtering picks the filter whose output has the smallest sum of
// absolute signed values, the usual heuristic.
void filter_one_row(const std::uint8_t* current, const std::uint8_t* previous, std::size_t length, std::size_t bpp,
                    bool adaptive, std::uint8_t* candidate, std::uint8_t* target)
{
    if (!adaptive) {
        // Without adaptive filtering every row uses filter 0.
        target[0] = 0;
        std::copy(current, current + length, target + 1);
        return;
    }
    // Types 0..4 are tried in order and a strict < keeps the lowest type on a tie. Bytes count as
    // signed: 0xFF costs 1, 0x80 costs 128.
    std::uint64_t best = ~std::uint64_t(0);
    for (int type = 0; type < 5; ++type) {
        filter_row(type, current, previous, length, bpp, candidate);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < length; ++i)
            sum += std::uint64_t(std::abs(int(static_cast<std::int8_t>(candidate[i]))));
        if (sum < best) {
            best = sum;
            target[0] = static_cast<std::uint8_t>(type);
            std::copy(candidate, candidate + length, target + 1);
        }
    }
}

std::size_t row_bytes(const Image& image, const Layout& layout)
{
    // Rounds up to whole bytes: 10 samples of 2 bits give (20 + 7) / 8 = 3.
    return (image.row_samples() * std::size_t(layout.bit_depth) + 7) / 8;
}

std::size_t filter_unit(const Image& image, const Layout& layout)
{
    // Bytes per whole pixel, at least 1: RGBA at 8 bits gives 4, I16 2, any sub-byte layout 1.
    return std::max<std::size_t>(1, std::size_t(channels(image.mode()) * layout.bit_depth / 8));
}

// Palette and sub-byte images compress better unfiltered.
bool filters_help(const Layout& layout)
{
    return layout.colour_type != 3 && layout.bit_depth >= 8;
}

// The filter-type byte and filtered bytes of every row.
std::vector<std::uint8_t> filtered_rows(const Image& image, const Layout& layout, bool adaptive)
{
    const std::size_t length = row_bytes(image, layout);
    const std::size_t bpp = filter_unit(image, layout);
    // One filter byte plus the row for each row; previous starts as zeros for the first row, and
    // the swap makes each row the next one's previous.
    std::vector<std::uint8_t> out((length + 1) * image.height());
    std::vector<std::uint8_t> previous(length, 0), current(length), candidate(length);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        pack_row(image, layout.bit_depth, y, current.data());
        filter_one_row(current.data(), previous.data(), length, bpp, adaptive, candidate.data(),
                       &out[y * (length + 1)]);
        std::swap(previous, current);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> deflate_bytes(std::span<const std::uint8_t> input, int level, int mem_level,
                                                       int strategy)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, strategy) != Z_OK)
        return std::nullopt;
    // Sized by deflateBound, so one Z_FINISH call can hold the whole stream; it is then cut to
    // what zlib wrote.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Anything but Z_STREAM_END gives no result.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

// Reads only the chunks ahead of the image data, through read_header.
Result<Size> png_size(std::span<const std::uint8_t> data)
{
    PngReader reader(data);
    return reader.read_header();
}

Result<Image> decode_png(std::span<const std::uint8_t> data, RowSink* sink)
{
    PngReader reader(data);
    return reader.read_image(sink);
}

// The modes accepted here each have an entry in layout_of.
std::optional<Error> png_refuses(Mode mode)
{
    switch (mode) {
    case Mode::Bilevel:
    case Mode::L:
    case Mode::LA:
    case Mode::I:
    case Mode::I16:
    case Mode::P:
    case Mode::RGB:
    case Mode::RGBA: return std::nullopt;
    default: return Error{"cannot write mode " + std::string(mode_name(mode)) + " as PNG"};
    }
}

namespace {

// Larger than any zlib call can take in one go.
bool too_large(const Image& image)
{
    // The filtered image, one filter byte and at most two bytes per sample per row, has to fit
    // zlib's uInt, deflate_bytes passing it in one call; dividing by the height avoids overflowing
    // a product. A height of 0 is never too large.
    return image.height() != 0 && image.row_samples() * 2 + 1 > std::numeric_limits<uInt>::max() / image.height();
}

// The chunks around `compressed`, the zlib stream of the filtered rows.
Result<std::vector<std::uint8_t>> assemble(const Image& image, const Layout& layout,
                                           std::span<const std::uint8_t> compressed)
{
    // Signature, IHDR, then iCCP, PLTE and tRNS where present, the image data and IEND.
    std::vector<std::uint8_t> out(std::begin(png_signature), std::end(png_signature));
    std::vector<std::uint8_t> data;
    put_be32(data, image.width());
    put_be32(data, image.height());
    // Compression, filter method and interlace are all 0, so output is never interlaced.
    data.insert(data.end(), {std::uint8_t(layout.bit_depth), std::uint8_t(layout.colour_type), 0, 0, 0});
    put_chunk(out, "IHDR", data);

    if (!image.icc_profile.empty()) {
        static constexpr std::string_view name = "ICC Profile";
        data.assign(name.begin(), name.end());
        // The name's terminating zero and compression method 0; the profile itself is deflated at
        // level 6.
        data.insert(data.end(), {0, 0});
        auto profile = deflate_bytes(image.icc_profile, 6, 8, Z_DEFAULT_STRATEGY);
        if (!profile)
            return Error{"cannot compress the colour profile"};
        data.insert(data.end(), profile->begin(), profile->end());
        put_chunk(out, "iCCP", data);
    }
    if (image.mode() == Mode::P) {
        data = image.palette;
        // Padded with zeros, or cut, to palette_entries triples, matching the bit depth layout_of
        // chose.
        data.resize(palette_entries(image) * 3, 0);
        put_chunk(out, "PLTE", data);
    }
    if (data = transparency_chunk(image); !data.empty())
        put_chunk(out, "tRNS", data);

    constexpr std::size_t idat_limit = 65536;
    // IDAT chunks of at most 64 KiB each; an empty stream would give none.
    for (std::size_t at = 0; at < compressed.size(); at += idat_limit)
        put_chunk(out, "IDAT", compressed.subspan(at, std::min(idat_limit, compressed.size() - at)));
    put_chunk(out, "IEND", {});
    return out;
}

} // namespace

// Carried between add_rows calls: previous is the last unfiltered row, rows how many are deflated,
// z the open stream and compressed its output so far, total_out bytes of capacity.
struct PngWriter::State {
    Layout layout{};
    bool adaptive = false;
    std::size_t length = 0, bpp = 1;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> previous, current, candidate, filtered;
    std::unique_ptr<std::uint8_t[]> compressed; // left unzeroed: deflate writes it
    std::size_t capacity = 0;
    z_stream z{};
    // Set only once deflateInit2 succeeded, so the destructor ends only a started stream.
    bool open = false;

    ~State()
    {
        if (open)
            deflateEnd(&z);
    }

    void reserve(std::size_t size)
    {
        if (size <= capacity)
            return;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        // The bytes written so far move to the new buffer; next_out is rebuilt from total_out in
        // compress's loop.
        std::copy_n(compressed.get(), z.total_out, grown.get());
        compressed = std::move(grown);
        capacity = size;
    }

    // Deflates `input` (all of it), or finishes the stream; false on a zlib error.
    bool compress(std::span<const std::uint8_t> input, int flush)
    {
        z.next_in = const_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        for (;;) {
            // Keeps at least 4096 bytes free before each deflate call, growing to twice the
            // capacity or 64 KiB, whichever is more.
            if (capacity - z.total_out < 4096)
                reserve(std::max<std::size_t>(capacity * 2, 1u << 16));
            z.next_out = compressed.get() + z.total_out;
            z.avail_out = static_cast<uInt>(capacity - z.total_out);
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_END)
                return true;
            // Z_BUF_ERROR only means no progress for lack of room; the loop grows the buffer and
            // tries again.
            if (status != Z_OK && status != Z_BUF_ERROR)
                return false;
            // With Z_NO_FLUSH, all input taken and room to spare means deflate waits for more
            // input; with Z_FINISH only Z_STREAM_END ends the loop.
            if (z.avail_in == 0 && z.avail_out != 0 && flush == Z_NO_FLUSH)
                return true;
        }
    }
};

PngWriter::PngWriter(const Image& image, ScratchArena* memory) : state_(std::make_unique<State>())
{
    // A refusal is stored in failure_ rather than returned; add_rows then does nothing and finish
    // reports it.
    if (png_refuses(image.mode())) {
        failure_ = *png_refuses(image.mode());
        return;
    }
    if (too_large(image)) {
        failure_ = Error{"image too large to encode as PNG"};
        return;
    }
    State& s = *state_;
    s.layout = *layout_of(image);
    s.adaptive = filters_help(s.layout);
    s.length = row_bytes(image, s.layout);
    s.bpp = filter_unit(image, s.layout);
    s.previous.assign(s.length, 0);
    s.current.resize(s.length);
    s.candidate.resize(s.length);
    s.filtered.resize(s.length + 1);
    // Without an arena zlib uses its own allocator.
    if (memory) {
        // Given back with the arena: zlib's own frees are left undone.
        s.z.opaque = memory;
        // Arena memory comes zeroed and 64-byte aligned; a failed allocation returns Z_NULL, which
        // zlib reports as its own error.
        s.z.zalloc = [](voidpf arena, uInt items, uInt size) noexcept -> voidpf {
            try {
                return static_cast<ScratchArena*>(arena)->allocate(std::size_t(items) * size);
            } catch (const std::bad_alloc&) {
                return Z_NULL; // no exception may cross zlib's frames
            }
        };
        s.z.zfree = [](voidpf, voidpf) {};
    }
    // Level 6, a 32 KiB window and memLevel 8, zlib's defaults, as the Standard setting of
    // encode_png uses.
    if (deflateInit2(&s.z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        failure_ = Error{"cannot compress the image data"};
        return;
    }
    s.open = true;
    // Room for the bound of the whole image's stream from the start.
    s.reserve(deflateBound(&s.z, static_cast<uLong>((s.length + 1) * image.height())));
}

PngWriter::~PngWriter() = default;

// Packs, filters and deflates rows [s.rows, end) of image in order; image must hold them all at
// their row positions. Calls may repeat with the same or a larger end: rows already done are
// skipped and end is cut to the height.
void PngWriter::add_rows(const Image& image, std::uint32_t end)
{
    State& s = *state_;
    end = std::min(end, image.height());
    // A compression failure stops the loop for good; later calls and finish see failure_.
    for (; !failure_ && s.rows < end; ++s.rows) {
        pack_row(image, s.layout.bit_depth, s.rows, s.current.data());
        filter_one_row(s.current.data(), s.previous.data(), s.length, s.bpp, s.adaptive, s.candidate.data(),
                       s.filtered.data());
        std::swap(s.previous, s.current);
        // Without a flush, deflate's output does not depend on how its input
        // is cut up: this is the stream of the rows deflated in one go.
        if (!s.compress(s.filtered, Z_NO_FLUSH))
            failure_ = Error{"cannot compress the image data"};
    }
}

Result<std::vector<std::uint8_t>> PngWriter::finish(const Image& image)
{
    // Adds any rows not yet added, so finish alone encodes a whole image.
    add_rows(image, image.height());
    if (failure_)
        return *failure_;
    State& s = *state_;
    // An empty input with Z_FINISH flushes the rest of the stream and its checksum.
    if (!s.compress({}, Z_FINISH))
        return Error{"cannot compress the image data"};
    return assemble(image, s.layout, std::span(s.compressed.get(), s.z.total_out));
}

// Standard streams rows through one writer at level 6; any other setting runs whole-image trials
// at level 9 and keeps the smallest.
Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngCompression compression)
{
    if (compression == PngCompression::Standard)
        return PngWriter(image).finish(image);

    if (auto refused = png_refuses(image.mode()))
        return *refused;
    if (too_large(image))
        return Error{"image too large to encode as PNG"};
    const Layout layout = *layout_of(image);
    const bool helps = filters_help(layout);
    std::optional<std::vector<std::uint8_t>> best;
    // A trial that fails to compress is skipped; on equal sizes the earlier result stays.
    auto attempt = [&](bool adaptive, int strategy) {
        const auto rows = filtered_rows(image, layout, adaptive);
        auto compressed = deflate_bytes(rows, 9, 9, strategy);
        if (compressed && (!best || compressed->size() < best->size()))
            best = std::move(compressed);
    };
    // Trials: the filtering filters_help picks, its opposite, and, where filters help, adaptive
    // filtering with Z_FILTERED; a palette image tries unfiltered, then adaptive, both with the
    // default strategy.
    attempt(helps, Z_DEFAULT_STRATEGY);
    attempt(!helps, Z_DEFAULT_STRATEGY);
    if (helps)
        attempt(true, Z_FILTERED);
    // Only when every trial failed.
    if (!best)
        return Error{"cannot compress the image data"};
    return assemble(image, layout, *best);
}

} // namespace imaging
