#pragma once
// PNG streams: reading through libpng, writing with our own chunk writer
// over zlib, so that exactly the chunks we choose are written and a colour
// profile is carried whatever libpng would think of it.

#include "imaging/image.h"
#include "imaging/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace imaging {

inline constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The pixel size from the header chunk, validated by libpng and checked
// against the pixel limit. Needs the bytes up to the first image data only.
Result<Size> png_size(std::span<const std::uint8_t> data);

// Decodes the first image completely, de-interlaced:
//   grey 1 bit "1"; 2, 4 or 8 bits "L"; 16 bits "I;16"
//   truecolour "RGB", with alpha "RGBA" (16-bit samples cut to 8)
//   palette "P"; grey with alpha "LA", at 16 bits "RGBA"
// with the palette, the transparency chunk (a palette's alpha values all
// kept, even beyond its entries) and the colour profile. A `sink` gets the
// rows as they are decoded (an interlaced image's all at the end).
Result<Image> decode_png(std::span<const std::uint8_t> data, RowSink* sink = nullptr);

enum class PngCompression {
    Standard, // zlib level 6, the usual adaptive row filters
    Smallest, // level 9, several filter and strategy choices, the smallest kept
};

// Fails with "cannot write mode X as PNG" for formats without a PNG colour type.
std::optional<Error> png_refuses(Mode mode);

// One PNG stream: IHDR, iCCP "ICC Profile" when a profile is present, PLTE
// for palette images, tRNS where the transparency data calls for it, IDAT
// chunks of at most 65536 bytes, IEND; nothing else.
Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngCompression compression = PngCompression::Standard);

// encode_png with the standard compression for an image whose rows are
// finished one after another: each row is filtered and compressed as soon
// as it is added, and finish() only closes the stream and lays out the
// chunks, taking the profile, palette and transparency data from the image
// it is given then. Every call passes the same image, or one of the same
// format and size holding the same rows.
class PngWriter {
public:
    // The compressor's memory comes from `memory` where one is given, which
    // must then outlive the writer.
    explicit PngWriter(const Image& image, ScratchArena* memory = nullptr);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Rows [0, end) of `image` are final.
    void add_rows(const Image& image, std::uint32_t end);
    Result<std::vector<std::uint8_t>> finish(const Image& image);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::optional<Error> failure_;
};

} // namespace imaging
