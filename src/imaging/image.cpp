/*
 * Backs the pixel-format table, zeroed pixel storage, the scratch arena and the decoder's side of
 * a row feed. A Mode indexes mode_table directly, so the table's order has to follow the enum's.
 * Pixel memory comes from calloc with a large-page hint, and ScratchArena carves 64-byte-aligned
 * pieces out of large-page-aligned blocks from that same allocator. RowFeed steers each decoded
 * row either into the image or into the sink's current band, and passes a band on only once it is
 * full or the image ends.
 */
#include "imaging/image.h"

#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace imaging {

namespace {

struct ModeInfo {
    std::string_view name;
    int channels;
    int sample_bytes;
};

// Indexed by the Mode's value, so the entries follow the enum from Bilevel to RGBX; "I" has 4-byte
// samples and "I;16" 2-byte ones.
constexpr std::array<ModeInfo, 11> mode_table{{
    {"1", 1, 1},
    {"L", 1, 1},
    {"LA", 2, 1},
    {"I", 1, 4},
    {"I;16", 1, 2},
    {"P", 1, 1},
    {"RGB", 3, 1},
    {"RGBA", 4, 1},
    {"CMYK", 4, 1},
    {"YCbCr", 3, 1},
    {"RGBX", 4, 1},
}};

const ModeInfo& info(Mode mode)
{
    return mode_table[static_cast<std::size_t>(mode)];
}

} // namespace

// Asks for at least one byte, so a zero-byte request still gets a pointer that release_pixels can
// free; a failure throws std::bad_alloc instead of returning null.
void* allocate_pixels(std::size_t bytes)
{
    // calloc knows when fresh memory is zero already and then leaves the
    // pages alone, so they are faulted in by the decoder's first write.
    void* pixels = std::calloc(std::max<std::size_t>(bytes, 1), 1);
    if (!pixels)
        throw std::bad_alloc();
    platform::advise_large_pages(pixels, bytes);
    return pixels;
}

void release_pixels(void* pixels)
{
    std::free(pixels);
}

void* ScratchArena::allocate(std::size_t bytes)
{
    constexpr std::size_t alignment = 64;
    constexpr std::size_t large_page = std::size_t(2) << 20;
    constexpr std::size_t block = 2 * large_page;
    // Every piece is rounded up to a multiple of 64 (100 bytes take 128), so with blocks starting
    // on a 2 MiB boundary, every piece starts 64-aligned.
    bytes = (bytes + alignment - 1) / alignment * alignment;
    // One lock guards the bump pointer, so threads sharing the arena get disjoint pieces.
    const std::lock_guard lock(mutex_);
    // What is left of the current block is abandoned, not reused; it is freed only with the arena.
    if (bytes > left_) {
        // A block with room to start on a large-page boundary, where the
        // hint that allocate_pixels gives takes effect.
        const std::size_t usable = std::max(block, (bytes + large_page - 1) / large_page * large_page);
        // Example: a 5 MiB request gives usable = 6 MiB; 8 MiB are allocated and next_ moves
        // forward to the first 2 MiB boundary inside them, by less than 2 MiB, so all usable bytes
        // lie behind it.
        auto& fresh = blocks_.emplace_back(allocate_pixels(usable + large_page));
        const auto start = reinterpret_cast<std::uintptr_t>(fresh.get());
        // The outer % turns an already aligned start into an offset of 0 rather than a whole 2
        // MiB.
        next_ = static_cast<std::uint8_t*>(fresh.get()) + ((large_page - start % large_page) % large_page);
        left_ = usable;
    }
    void* memory = next_;
    next_ += bytes;
    left_ -= bytes;
    return memory;
}

std::string_view mode_name(Mode mode) { return info(mode).name; }
int channels(Mode mode) { return info(mode).channels; }
int sample_bytes(Mode mode) { return info(mode).sample_bytes; }

// The 64-bit product of two 32-bit sides cannot overflow; a 0 × 5 image counts as 5 pixels.
std::uint64_t pixel_count(Size size)
{
    return std::uint64_t(std::max<std::uint32_t>(size.width, 1)) * std::max<std::uint32_t>(size.height, 1);
}

std::string pixel_limit_text(std::uint64_t pixels, std::uint64_t limit)
{
    return "Image size (" + std::to_string(pixels) + " pixels) exceeds limit of " + std::to_string(limit)
        + " pixels, could be decompression bomb DOS attack.";
}

std::optional<Error> check_pixel_limit(Size size)
{
    const std::uint64_t pixels = pixel_count(size);
    // Only the refusal limit is checked here; sizes between warned_pixels and refused_pixels pass.
    if (pixels > refused_pixels)
        return Error{pixel_limit_text(pixels, refused_pixels)};
    return std::nullopt;
}

// Exactly one of the three vectors receives samples, chosen by sample size; "I" uses ints_. A 10 ×
// 3 RGB image gets 90 bytes.
Image::Image(Mode mode, Size size) : mode_(mode), size_(size)
{
    const std::size_t count = row_samples() * size.height;
    switch (sample_bytes(mode)) {
    case 1: bytes_.resize(count); break;
    case 2: words_.resize(count); break;
    default: ints_.resize(count); break;
    }
}

Image Image::without_samples(Mode mode, Size size)
{
    return Image(mode, size, NoSamples{});
}

std::uint8_t* Image::bytes()
{
    switch (sample_bytes(mode_)) {
    case 1: return bytes_.data();
    case 2: return reinterpret_cast<std::uint8_t*>(words_.data());
    default: return reinterpret_cast<std::uint8_t*>(ints_.data());
    }
}

Result<Image> Image::rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes)
{
    const Size size{width, height};
    if (auto refused = check_pixel_limit(size))
        return *refused;
    if (bytes.size() != std::uint64_t(width) * height * 4)
        return Error{"RGBA pixel data of " + std::to_string(bytes.size()) + " bytes does not fit "
                     + std::to_string(width) + " x " + std::to_string(height) + " pixels"};
    Image image(Mode::RGBA, size);
    std::copy(bytes.begin(), bytes.end(), image.samples<std::uint8_t>().begin());
    return image;
}

// Only a sink that asks for bands, and a decoder that can do without its whole image, give an
// image without samples; otherwise a full zeroed image is made even when a sink is present.
Image RowFeed::image_for(RowSink* sink, Mode mode, Size size, bool whole)
{
    if (sink && !whole && sink->band_rows(mode, size) > 0)
        return Image::without_samples(mode, size);
    return Image(mode, size);
}

RowFeed::RowFeed(RowSink* sink, Image& image)
    : sink_(sink), height_(image.height()), row_bytes_(image.row_bytes()), image_(image.bytes())
{
    if (!image.holds_samples() && image.height() > 0) {
        image_ = nullptr;
        band_rows_ = sink_ ? sink_->band_rows(image.mode(), image.size()) : 0;
        if (band_rows_ == 0)
            throw std::logic_error("an image without samples needs a sink that takes its rows");
    }
    if (sink_)
        sink_->begin(image);
}

std::uint8_t* RowFeed::row(std::uint32_t y)
{
    if (image_)
        return image_ + std::size_t(y) * row_bytes_;
    // Rows come in order, so only passing the end of the current band asks for the next; with
    // 16-row bands, row 35 asks for the band at 32.
    if (!band_ || y >= band_first_ + band_rows_) {
        band_first_ = y - y % band_rows_;
        band_ = static_cast<std::uint8_t*>(sink_->band(band_first_));
    }
    return band_ + std::size_t(y - band_first_) * row_bytes_;
}

// Example: 16-row bands, a 40-row image and y = 35 give min(16 − 3, 40 − 35) = 5.
std::uint32_t RowFeed::run(std::uint32_t y) const
{
    if (image_)
        return height_ - y;
    return std::min(band_rows_ - y % band_rows_, height_ - y);
}

void RowFeed::rows(std::uint32_t end)
{
    if (!sink_)
        return;
    // A band goes to the sink only once it is full, or the image is done.
    if (image_ || end % band_rows_ == 0 || end == height_)
        sink_->rows(end);
}

} // namespace imaging
