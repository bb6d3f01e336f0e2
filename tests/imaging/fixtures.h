#pragma once
// Test fixtures made on the spot: images written with libpng and libjpeg
// directly, small ICO and bitmap builders, and parsers for what our writers
// produce.

#include "imaging/image.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// Deterministic pseudo-random bytes.
Bytes noise(std::size_t count, std::uint32_t seed = 1);

// A PNG written by libpng. `rows` holds the rows as PNG stores them
// (packed below 8 bits, big-endian at 16).
struct PngRecipe {
    std::uint32_t width = 1, height = 1;
    int colour_type = 0, bit_depth = 8;
    bool interlaced = false;
    Bytes rows;
    Bytes palette;     // RGB triples
    Bytes trns_alpha;  // palette transparency
    std::optional<std::uint16_t> trns_grey;
    std::optional<std::array<std::uint16_t, 3>> trns_rgb;
    bool extra_chunks = false; // tEXt, gAMA and pHYs, which readers must not carry over
};
Bytes make_png(const PngRecipe& recipe);

// A PNG signature and a header chunk claiming 8-bit grey of the given size,
// with nothing behind them.
Bytes png_header_only(std::uint32_t width, std::uint32_t height);

// Inserts a chunk right behind IHDR.
Bytes insert_chunk(const Bytes& png, const std::string& type, const Bytes& data);
// Inserts `chunk` (length, type, data and CRC, as given) ahead of the first
// chunk of type `before`.
Bytes insert_chunk_before(const Bytes& png, const std::string& before, const Bytes& chunk);
Bytes chunk_bytes(const std::string& type, const Bytes& data);

struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok = false;
};
std::vector<Chunk> png_chunks(const Bytes& png);
std::vector<std::string> chunk_types(const Bytes& png);
// The data of the first chunk of `type`, if there is one.
std::optional<Bytes> chunk_data(const Bytes& png, const std::string& type);

// A PNG decoded by libpng to 8-bit RGBA (or 16-bit grey when `grey16`).
struct Decoded {
    std::uint32_t width = 0, height = 0;
    Bytes pixels;
    bool ok = false;
};
Decoded libpng_decode_rgba(const Bytes& png);

// A JPEG written by libjpeg. `components` 1 (grey), 3 (RGB) or 4 (CMYK,
// which libjpeg stores with the Adobe marker; `pixels` are then stored as
// given, that is, already inverted the Adobe way).
struct JpegRecipe {
    std::uint32_t width = 8, height = 8;
    int components = 3;
    Bytes pixels;
    int quality = 90;
    std::string comment;
    Bytes exif; // APP1 payload
    Bytes icc;
};
Bytes make_jpeg(const JpegRecipe& recipe);
// A recipe for a noisy RGB image of the given size.
JpegRecipe noisy_jpeg(std::uint32_t width, std::uint32_t height);

// JPEG segments up to the first scan: marker byte and payload.
std::vector<std::pair<std::uint8_t, Bytes>> jpeg_segments(const Bytes& jpeg);

// An EXIF APP1 payload whose only tag is the orientation.
Bytes exif_orientation(std::uint16_t orientation);

// ICO files: the directory as written, and a builder for sources.
struct IcoEntry {
    std::uint8_t width = 0, height = 0, colours = 0, reserved = 0;
    std::uint16_t planes = 0, bits = 0;
    std::uint32_t length = 0, offset = 0;
};
struct IcoFile {
    std::uint16_t reserved = 0, type = 0, count = 0;
    std::vector<IcoEntry> entries;
};
IcoFile parse_ico(const Bytes& ico);
Bytes ico_stream(const Bytes& ico, const IcoEntry& entry);

struct IcoImage {
    std::uint8_t width_byte = 0, height_byte = 0, colours = 0;
    std::uint16_t bits = 32;
    Bytes data;
};
// Lays out images behind a directory; `length`/`offset` follow the data
// unless overridden.
Bytes make_ico(const std::vector<IcoImage>& images);

// A BITMAPINFOHEADER bitmap for an ICO entry, rows given top-down:
// `colours` as stored (BGR or BGRA for 24/32 bits, indices for <= 8 bits),
// `mask` one byte per pixel, nonzero for transparent.
Bytes make_bitmap(std::uint32_t width, std::uint32_t height, int bits, const Bytes& table_bgrx,
                  const std::vector<std::uint32_t>& pixels, const Bytes& mask);

// An image of the given format filled from `seed`.
imaging::Image pattern(imaging::Mode mode, imaging::Size size, std::uint32_t seed = 1);

} // namespace fixtures
