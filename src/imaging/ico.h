#pragma once
// Windows icon (ICO) files: our own reader and writer.

#include "imaging/image.h"
#include "imaging/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

inline constexpr std::uint8_t ico_signature[4] = {0, 0, 1, 0};

// Decodes the largest image: the directory entry with the greatest
// width × height (a size byte of 0 meaning 256); among equal areas the
// lowest colour depth, then the earlier entry. A PNG entry is read as that
// PNG, without its profile, transparency data or comment; a bitmap entry
// (1, 4, 8, 24 or 32 bits) as "RGBA", its alpha from the 32-bit pixels or
// else from the AND mask. Every offset and length is checked against the
// file before it is used.
Result<Image> decode_ico(std::span<const std::uint8_t> data);

// The icon image sizes for a source: one for each of 16, 24, 32, 48, 64,
// 128 and 256 that fits inside it, the longer side that size and the
// shorter rounded to keep the aspect ratio closest, at least 1.
std::vector<Size> icon_sizes(Size source);

// The complete ICO file: a PNG stream per icon size, resampled from the full
// source, behind the header and directory (planes 0, 32 bits per pixel).
// A source under 16 pixels gives the 6-byte file without images. Fails with
// "cannot write mode X as PNG" where PNG cannot hold the pixel format.
Result<std::vector<std::uint8_t>> encode_ico(const Image& image);

} // namespace imaging
