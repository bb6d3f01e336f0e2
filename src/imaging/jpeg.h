#pragma once
// JPEG files through libjpeg-turbo.

#include "imaging/image.h"
#include "imaging/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

// The pixel size from the frame header, checked against the pixel limit.
// Needs the bytes up to the first scan only.
Result<Size> jpeg_size(std::span<const std::uint8_t> data);

// Decodes at full size: "L", "RGB" or "CMYK" by the components (Adobe's
// inverted CMYK turned back into true CMYK), with the embedded ICC profile
// and the first comment. The orientation tag is not applied. A `sink` gets
// the rows as they are decoded.
Result<Image> decode_jpeg(std::span<const std::uint8_t> data, RowSink* sink = nullptr);

// A baseline JPEG with Huffman tables computed for the image, the given
// quality, no smoothing and no restart markers, colour stored as YCbCr.
// Keeps the image's comment and nothing else. Takes "1" (as grey), "L",
// "RGB", "RGBX" (as RGB), "CMYK" (stored inverted) and "YCbCr"; any other
// format fails with "cannot write mode X as JPEG".
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality);

} // namespace imaging
