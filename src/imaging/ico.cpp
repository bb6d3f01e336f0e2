#include "imaging/ico.h"

#include "imaging/png.h"
#include "imaging/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

namespace imaging {

namespace {

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

constexpr std::size_t header_size = 6;
constexpr std::size_t entry_size = 16;

// Colour depth of a directory entry for choosing among equal areas.
std::uint32_t entry_depth(const std::uint8_t* entry)
{
    if (const std::uint32_t bits = le16(entry + 6))
        return bits;
    const std::uint32_t colours = entry[2];
    const std::uint32_t log2_up = colours ? std::bit_width(colours - 1) : 0;
    return log2_up ? log2_up : 256;
}

// A bitmap entry: a BITMAPINFOHEADER, the colour table for 8 bits and less,
// the colour rows and, below 32 bits, the AND mask rows, rows bottom up
// unless the height is negative; the height counts both row sets.
Result<Image> decode_bitmap(std::span<const std::uint8_t> data)
{
    if (data.size() < 40)
        return truncated_error();
    const std::uint32_t info_size = le32(&data[0]);
    const auto width = static_cast<std::int32_t>(le32(&data[4]));
    const auto stacked_height = static_cast<std::int32_t>(le32(&data[8]));
    const std::uint32_t bits = le16(&data[14]);
    const std::uint32_t compression = le32(&data[16]);
    const std::uint32_t colours_used = le32(&data[32]);
    if (info_size < 40)
        return Error{"unsupported ICO bitmap header"};
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return Error{"unsupported ICO bitmap depth " + std::to_string(bits)};
    if (compression != 0)
        return Error{"unsupported ICO bitmap compression"};
    const std::uint64_t height = std::uint64_t(std::abs(std::int64_t(stacked_height))) / 2;
    if (width <= 0 || height == 0)
        return Error{"invalid ICO bitmap size"};
    const Size size{std::uint32_t(width), std::uint32_t(height)};
    if (auto refused = check_pixel_limit(size))
        return *refused;

    // Every product below is bounded by the pixel limit and the 32-bit
    // fields, so 64-bit arithmetic cannot overflow.
    const std::uint64_t table_entries = bits > 8 ? 0 : colours_used ? colours_used : 1u << bits;
    const std::uint64_t table_offset = info_size;
    const std::uint64_t colour_offset = table_offset + 4 * table_entries;
    const std::uint64_t colour_stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    const std::uint64_t mask_offset = colour_offset + colour_stride * height;
    const std::uint64_t mask_stride = (std::uint64_t(width) + 31) / 32 * 4;
    const std::uint64_t end = bits == 32 ? mask_offset : mask_offset + mask_stride * height;
    if (end > data.size())
        return truncated_error();

    const std::uint64_t usable_entries = std::min<std::uint64_t>(table_entries, 1u << std::min(bits, 8u));
    Image image(Mode::RGBA, size);
    auto pixels = image.samples<std::uint8_t>();
    const bool bottom_up = stacked_height > 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t stored = bottom_up ? height - 1 - y : y;
        const std::uint8_t* colour = &data[colour_offset + stored * colour_stride];
        const std::uint8_t* mask = bits == 32 ? nullptr : &data[mask_offset + stored * mask_stride];
        std::uint8_t* out = &pixels[y * std::uint64_t(width) * 4];
        for (std::uint64_t x = 0; x < std::uint64_t(width); ++x, out += 4) {
            if (bits >= 24) {
                const std::uint8_t* p = colour + x * (bits / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                out[3] = bits == 32 ? p[3] : 255;
            } else {
                const std::uint64_t bit = x * bits;
                const unsigned index = (colour[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index < usable_entries) {
                    const std::uint8_t* entry = &data[table_offset + 4 * index];
                    out[0] = entry[2];
                    out[1] = entry[1];
                    out[2] = entry[0];
                }
                out[3] = 255;
            }
            if (mask && (mask[x / 8] >> (7 - x % 8) & 1))
                out[3] = 0;
        }
    }
    return image;
}

} // namespace

Result<Image> decode_ico(std::span<const std::uint8_t> data, RowSink* sink)
{
    if (data.size() < header_size)
        return truncated_error();
    const std::uint32_t count = le16(&data[4]);
    if (count == 0)
        return Error{"ICO file holds no images"};
    if (data.size() < header_size + entry_size * count)
        return truncated_error();

    const std::uint8_t* chosen = nullptr;
    std::uint32_t chosen_area = 0;
    std::uint32_t chosen_depth = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = &data[header_size + entry_size * k];
        const std::uint32_t area = (entry[0] ? entry[0] : 256u) * (entry[1] ? entry[1] : 256u);
        const std::uint32_t depth = entry_depth(entry);
        if (!chosen || area > chosen_area || (area == chosen_area && depth < chosen_depth)) {
            chosen = entry;
            chosen_area = area;
            chosen_depth = depth;
        }
    }
    const std::uint64_t length = le32(chosen + 8);
    const std::uint64_t offset = le32(chosen + 12);
    if (offset > data.size() || length > data.size() - offset)
        return truncated_error();
    const auto image_data = data.subspan(offset, length);

    if (image_data.size() >= sizeof png_signature && std::equal(std::begin(png_signature), std::end(png_signature), image_data.begin())) {
        auto image = decode_png(image_data, sink);
        if (image) {
            image.value().icc_profile.clear();
            image.value().comment.clear();
        }
        return image;
    }
    return decode_bitmap(image_data);
}

std::vector<Size> icon_sizes(Size source)
{
    static constexpr std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256};
    std::vector<Size> sizes;
    const double w = source.width;
    const double h = source.height;
    for (const std::uint32_t s : sides) {
        if (s > source.width || s > source.height)
            continue;
        if (s == source.width && s == source.height) {
            sizes.push_back(source);
            continue;
        }
        const double a = w / h;
        Size size{s, s};
        if (1.0 >= a) {
            const double down = std::floor(s * a), up = std::ceil(s * a);
            size.width = std::uint32_t(std::abs(a - up / s) < std::abs(a - down / s) ? up : down);
        } else {
            const double down = std::floor(s / a), up = std::ceil(s / a);
            const bool take_up = down != 0 && std::abs(a - s / up) < std::abs(a - s / down);
            size.height = std::uint32_t(take_up ? up : down);
        }
        size.width = std::max<std::uint32_t>(size.width, 1);
        size.height = std::max<std::uint32_t>(size.height, 1);
        sizes.push_back(size);
    }
    return sizes;
}

namespace {

// The sizes that are resampled rather than taken as they are.
std::vector<Size> scaled_sizes(Size source)
{
    std::vector<Size> sizes = icon_sizes(source);
    std::erase(sizes, source);
    return sizes;
}

const void* samples_of(const Image& image)
{
    switch (sample_bytes(image.mode())) {
    case 1: return image.samples<std::uint8_t>().data();
    case 2: return image.samples<std::uint16_t>().data();
    default: return image.samples<std::int32_t>().data();
    }
}

// The header, the directory and the streams behind it.
std::vector<std::uint8_t> layout(const std::vector<Size>& sizes, const std::vector<std::vector<std::uint8_t>>& streams)
{
    std::vector<std::uint8_t> out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, static_cast<std::uint32_t>(sizes.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(header_size + entry_size * sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        out.push_back(static_cast<std::uint8_t>(sizes[k].width & 0xFF)); // 256 wraps to 0, as the format wants
        out.push_back(static_cast<std::uint8_t>(sizes[k].height & 0xFF));
        out.push_back(0);
        out.push_back(0);
        put_le16(out, 0);
        put_le16(out, 32);
        put_le32(out, static_cast<std::uint32_t>(streams[k].size()));
        put_le32(out, offset);
        offset += static_cast<std::uint32_t>(streams[k].size());
    }
    for (const auto& stream : streams)
        out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

} // namespace

IcoEncoder::IcoEncoder() = default;

IcoEncoder::~IcoEncoder() = default;

std::uint32_t IcoEncoder::band_rows(Mode mode, Size size)
{
    // The whole source is needed where it is one of the icon images itself,
    // and by the reference path of the other formats. Elsewhere the decoder
    // writes into the scaler's bands, also for a small source converted on
    // the calling thread alone, which then filters each band in turn while
    // it is still in the cache and never pages in an image of the source.
    const auto sizes = icon_sizes(size);
    const bool banded = !sizes.empty() && std::ranges::find(sizes, size) == sizes.end() && MultiScaler::handles(mode)
        && !png_refuses(mode);
    return banded ? MultiScaler::band_rows : 0;
}

void IcoEncoder::begin(const Image& image)
{
    start(image);
    feeding_ = true;
    if (scaler_ && image.holds_samples())
        samples_ = samples_of(image);
}

// A scaler for `image` whose finished rows go straight into PNG streams, so
// that the streams are nearly done when the last source row is.
void IcoEncoder::start(const Image& image)
{
    scaler_.reset();
    writers_.clear();
    samples_ = nullptr;
    auto sizes = scaled_sizes(image.size());
    if (sizes.empty() || !MultiScaler::handles(image.mode()) || png_refuses(image.mode()))
        return;
    writers_.resize(sizes.size());
    ThreadPool& pool = pool_for(image.size());
    MultiScaler::RowsDone feed_writer = [this](std::size_t index, const Image& scaled, std::uint32_t rows) {
        auto& writer = writers_[index];
        if (!writer)
            writer = std::make_unique<PngWriter>(scaled, &compressors_);
        writer->add_rows(scaled, rows);
    };
    // On the calling thread alone nothing overlaps anyway; there the
    // streams are written one after another once the scaler is done.
    scaler_ = std::make_unique<MultiScaler>(image.mode(), image.size(), std::move(sizes),
                                            &pool == &alone_ ? nullptr : std::move(feed_writer), best_simd(), pool);
}

ThreadPool& IcoEncoder::pool_for(Size source)
{
    constexpr std::uint64_t threaded_pixels = 512 * 512;
    return pixel_count(source) >= threaded_pixels ? ThreadPool::shared() : alone_;
}

void* IcoEncoder::band(std::uint32_t first)
{
    return scaler_->band(first);
}

void IcoEncoder::rows(std::uint32_t end)
{
    if (!scaler_)
        return;
    if (samples_) {
        scaler_->add_rows(samples_, end);
        return;
    }
    if (end > scaler_->rows_added())
        scaler_->add_band(scaler_->rows_added());
}

void IcoEncoder::end()
{
    if (scaler_)
        scaler_->settle();
    feeding_ = false;
    samples_ = nullptr;
}

Result<std::vector<std::uint8_t>> encode_ico(const Image& image)
{
    IcoEncoder encoder;
    return encoder.finish(image);
}

Result<std::vector<std::uint8_t>> IcoEncoder::finish(const Image& image)
{
    const auto sizes = icon_sizes(image.size());
    if (!sizes.empty()) {
        if (auto refused = png_refuses(image.mode()))
            return *refused;
    }
    // What was fed must be this image, whole; anything else is done afresh.
    const bool fed = scaler_ && !feeding_ && scaler_->mode() == image.mode()
        && scaler_->source_size() == image.size() && scaler_->rows_added() == image.height();
    if (!fed) {
        if (!image.holds_samples() && !sizes.empty())
            return Error{"the image's rows went elsewhere"};
        start(image);
        if (scaler_)
            scaler_->add_rows(samples_of(image), image.height());
    }
    // Every image is built before the header goes out.
    std::vector<Image> scaled_images;
    if (scaler_)
        scaled_images = scaler_->images(image);
    scaler_.reset();
    // The other formats ("1" and "P" nearest neighbour, "I") take the
    // reference path, a size per task.
    std::optional<Scaler> reference;
    if (!MultiScaler::handles(image.mode()))
        reference.emplace(image);

    // One PNG stream per task, the largest image queued first since it
    // takes longest.
    std::vector<std::optional<Result<std::vector<std::uint8_t>>>> encoded(sizes.size());
    std::vector<std::function<void()>> jobs;
    for (std::size_t k = 0, scaled = 0; k < sizes.size(); ++k) {
        auto& slot = encoded[k];
        if (sizes[k] == image.size()) {
            jobs.emplace_back([&slot, &image] { slot = encode_png(image); });
        } else if (reference) {
            jobs.emplace_back([&slot, &reference, size = sizes[k]] { slot = encode_png(reference->scale(size)); });
        } else {
            jobs.emplace_back([this, &slot, &writer = writers_[scaled], &image = scaled_images[scaled]] {
                if (!writer)
                    writer = std::make_unique<PngWriter>(image, &compressors_);
                slot = writer->finish(image);
                writer.reset();
            });
            ++scaled;
        }
    }
    TaskGroup group(pool_for(image.size()));
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
        group.run(std::move(*job));
    group.wait();

    writers_.clear();

    std::vector<std::vector<std::uint8_t>> streams;
    for (auto& stream : encoded) {
        if (!stream->ok())
            return stream->error();
        streams.push_back(std::move(*stream).value());
    }
    return layout(sizes, streams);
}

} // namespace imaging
