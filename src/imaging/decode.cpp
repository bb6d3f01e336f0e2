/*
 * Recognises PNG, JPEG and ICO content by its leading bytes and hands it to the matching decoder,
 * and builds the quoted path used in error texts. decode_file reads the whole file and decodes it.
 * probe_size reads only a prefix that grows while the header parser reports truncation, and
 * decodes ICO files in full. Both read through read_file, which turns any exception into an Error.
 */
#include "imaging/decode.h"

#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"
#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace imaging {

namespace {

constexpr std::uint8_t jpeg_signature[3] = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> data, const std::uint8_t (&signature)[N])
{
    return data.size() >= N && std::equal(signature, signature + N, data.begin());
}

// Up to `limit` leading bytes of the file.
Result<PixelVector<std::uint8_t>> read_file(const std::string& path, std::uint64_t limit)
try {
    platform::InputFile in(path);

    PixelVector<std::uint8_t> data;
    // Room for the whole file and the read that finds its end, so that a
    // file that does not grow is read without moving it.
    data.reserve(std::min(in.size(), limit) + 1);
    constexpr std::size_t chunk = 1u << 20;
    // Example: a 10-byte file with no limit reserves 11 bytes, asks for 11, gets 10 and stops on
    // the short read. With a 64 KiB limit, a larger file reserves 64 KiB plus 1, asks for exactly
    // 64 KiB and stops because the limit is reached.
    while (data.size() < limit) {
        const std::size_t at = data.size();
        // Once the reserved room is used up, as when the file has grown since its size was taken,
        // the buffer grows by 1 MiB per read.
        const std::size_t room = data.capacity() > at ? data.capacity() - at : chunk;
        const std::size_t wanted = std::min<std::uint64_t>(room, limit - at);
        data.resize(at + wanted);
        const std::size_t got = in.read(std::span(data.data() + at, wanted));
        data.resize(at + got);
        if (got < wanted)
            break;
    }
    return data;
} catch (const std::exception& error) {
    return Error{error.what()};
}

Error unidentified(const std::string& path)
{
    return Error{"cannot identify image file " + quoted_path(path)};
}

} // namespace

std::optional<Format> identify(std::span<const std::uint8_t> leading)
{
    if (starts_with(leading, png_signature))
        return Format::Png;
    if (starts_with(leading, jpeg_signature))
        return Format::Jpeg;
    if (starts_with(leading, ico_signature))
        return Format::Ico;
    return std::nullopt;
}

std::string quoted_path(const std::string& path)
{
    const bool has_single = path.find('\'') != std::string::npos;
    const bool has_double = path.find('"') != std::string::npos;
    // Double quotes are chosen only for a path with a single quote and no double quote, so
    // it's.png becomes "it's.png"; every other path gets single quotes.
    const char quote = has_single && !has_double ? '"' : '\'';
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(1, quote);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

Result<Image> decode(std::span<const std::uint8_t> data, const std::string& path, RowSink* sink)
{
    const auto format = identify(data);
    if (!format)
        return unidentified(path);
    switch (*format) {
    case Format::Png: return decode_png(data, sink);
    case Format::Jpeg: return decode_jpeg(data, sink);
    case Format::Ico: break;
    }
    return decode_ico(data, sink);
}

Result<Image> decode_file(const std::string& path, RowSink* sink)
{
    auto data = read_file(path, std::numeric_limits<std::uint64_t>::max());
    if (!data)
        return data.error();
    return decode(data.value(), path, sink);
}

Result<Size> probe_size(const std::string& path)
{
    // A header rarely needs more than the first read; one that carries a
    // large profile or thumbnail before the frame gets longer reads.
    std::uint64_t limit = 64u << 10;
    for (;;) {
        auto data = read_file(path, limit);
        if (!data)
            return data.error();
        const auto format = identify(data.value());
        if (!format)
            return unidentified(path);
        // An ICO file is read again without limit and decoded in full, so the size is that of the
        // image decode_ico would choose.
        if (*format == Format::Ico) {
            auto image = decode_file(path);
            if (!image)
                return image.error();
            return image.value().size();
        }
        auto size = *format == Format::Png ? png_size(data.value()) : jpeg_size(data.value());
        // Stops on success, on any error other than truncation, or when the read came back shorter
        // than the limit: in that case the whole file was seen and more reading cannot help.
        if (size || !size.error().truncated || data.value().size() < limit)
            return size;
        // The limit runs 64 KiB, 256 KiB, 1 MiB and so on, so a long header costs few rereads.
        limit *= 4;
    }
}

} // namespace imaging
