#pragma once
// Opening image files by their content, whatever their names say.

#include "imaging/image.h"
#include "imaging/result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imaging {

enum class Format { Png, Jpeg, Ico };

// The format that the leading bytes announce.
std::optional<Format> identify(std::span<const std::uint8_t> leading);

// A path as a quoted literal for messages: in single quotes with each
// backslash doubled, in double quotes when it holds a single quote (and
// no double quote), control characters escaped.
std::string quoted_path(const std::string& path);

// Decodes the first image of `data` completely (of an ICO file its largest
// image). `path` only names the file in the error for unknown content:
// "cannot identify image file '...'". A `sink` is handed the rows as they
// are finished.
Result<Image> decode(std::span<const std::uint8_t> data, const std::string& path, RowSink* sink = nullptr);

// Reads and decodes a file. The path is UTF-8.
Result<Image> decode_file(const std::string& path, RowSink* sink = nullptr);

// The pixel size of the image that decode_file would give, for listing
// files quickly: for PNG and JPEG from the header alone, for ICO from the
// chosen image, decoded. Unknown content, a damaged header and the pixel
// limit's refusal are errors, as in decode_file.
Result<Size> probe_size(const std::string& path);

} // namespace imaging
