/*
 * Turns one image file into another: the source is decoded by its content, an oversized one draws
 * a warning on standard error, and the result is encoded in memory and published at the
 * destination. Both public functions run through convert, which gathers every failure (a decode
 * error, an encode error or an exception) into one prefixed line on standard output. image2icon
 * feeds its IcoEncoder the rows during decoding, and optimizeImage picks an encoder by the
 * destination's extension.
 */
#include "functions/convImage.h"

#include "imaging/decode.h"
#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace {

using imaging::Error;
using imaging::Image;
using imaging::Result;
using Bytes = std::vector<std::uint8_t>;

// The warning does not stop the conversion: the image is returned as decoded, and a decoding error
// passes through unchanged.
Result<Image> open_source(const std::string& srcfile, imaging::RowSink* sink)
{
    auto image = imaging::decode_file(srcfile, sink);
    if (image) {
        const std::uint64_t pixels = imaging::pixel_count(image.value().size());
        if (pixels > imaging::warned_pixels)
            platform::write_line(platform::StdStream::Error, imaging::pixel_limit_text(pixels, imaging::warned_pixels));
    }
    return image;
}

// Lowercased byte by byte so that, for example, "photo.JPG" gives ".jpg" and matches the
// comparisons in optimised_copy.
std::string lower_extension(const std::string& path)
{
    std::string extension = platform::path_split_extension(path).extension;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

Result<Bytes> optimised_copy(const Image& image, const std::string& dstfile, int quality)
{
    const std::string extension = lower_extension(dstfile);
    if (extension == ".ico")
        return imaging::encode_ico(image);
    if (extension == ".png")
        return imaging::encode_png(image, imaging::PngCompression::Smallest);
    if (extension == ".jpg" || extension == ".jpeg")
        return imaging::encode_jpeg(image, quality);
    // Any other extension, such as ".gif" or none at all, fails the conversion before anything is
    // written.
    return Error{"unknown file extension: " + extension};
}

template <class Encode>
bool convert(const char* prefix, const std::string& srcfile, const std::string& dstfile, Encode&& encode,
             imaging::RowSink* sink = nullptr)
{
    std::string failure;
    try {
        auto image = open_source(srcfile, sink);
        if (image) {
            auto bytes = encode(image.value());
            if (bytes) {
                platform::publish_file(dstfile, bytes.value());
                return true;
            }
            failure = bytes.error().text;
        } else {
            failure = image.error().text;
        }
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The report has its own try block, so convert never throws, even when writing to standard
    // output fails.
    try {
        platform::write_line(platform::StdStream::Output, prefix + failure);
    } catch (...) {
        // Nothing escapes, not even a failure to report.
    }
    return false;
}

} // namespace

bool image2icon(const std::string& srcfile, const std::string& dstfile)
{
    // The encoder takes the rows while they are decoded, so most of the
    // resampling is done by the time the last row is.
    imaging::IcoEncoder encoder;
    // The lambda and the sink refer to the same encoder, which outlives the call to convert, so
    // finish sees what the decoder fed it.
    return convert(
        "ERR - Convert to icon failed - ", srcfile, dstfile, [&](const Image& image) { return encoder.finish(image); },
        &encoder);
}

bool optimizeImage(const std::string& srcfile, const std::string& dstfile, int quality)
{
    return convert("ERR - optimize image failed: ", srcfile, dstfile,
                   [&](const Image& image) { return optimised_copy(image, dstfile, quality); });
}
