#pragma once
// The decoded image: pixels in one of the named pixel formats, with the
// palette, colour profile, transparency data and comment that the writers
// carry over.

#include "imaging/result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace imaging {

// Pixel formats by the names that error texts use. Samples are stored
// interleaved, rows top to bottom without padding:
//   Bilevel "1"   one byte per pixel, 0 or 255
//   L, P          one byte (P: the palette index)
//   LA            grey, alpha
//   I16 "I;16"    one std::uint16_t per pixel, native byte order
//   I             one std::int32_t per pixel
//   RGB, YCbCr    three bytes; RGBA, RGBX, CMYK four bytes (CMYK not inverted)
enum class Mode : std::uint8_t { Bilevel, L, LA, I, I16, P, RGB, RGBA, CMYK, YCbCr, RGBX };

std::string_view mode_name(Mode mode);
int channels(Mode mode);
int sample_bytes(Mode mode); // 1, 2 or 4

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Transparency data as a source carried it.
struct PaletteAlphas { std::vector<std::uint8_t> values; }; // alpha per palette entry
struct PaletteIndex { int index = 0; };                      // the one transparent entry
struct GreyLevel { int level = 0; };                         // at the image's bit depth
struct RgbColour { int red = 0, green = 0, blue = 0; };
using Transparency = std::variant<std::monostate, PaletteAlphas, PaletteIndex, GreyLevel, RgbColour>;

// Pixel limit: above `refused_pixels` an image is refused before anything
// of its size is allocated; above `warned_pixels` it is converted with a
// warning.
inline constexpr std::uint64_t warned_pixels = 89478485;
inline constexpr std::uint64_t refused_pixels = 2 * warned_pixels;

// Width × height, each counted as at least 1.
std::uint64_t pixel_count(Size size);
std::optional<Error> check_pixel_limit(Size size);
std::string pixel_limit_text(std::uint64_t pixels, std::uint64_t limit);

// Pixel storage. Memory comes zeroed without the pages being touched, and
// large buffers ask for large pages where the system has them: faulting a
// photograph's 36 MB in four kilobytes at a time can cost more than
// decoding it.
void* allocate_pixels(std::size_t bytes);
void release_pixels(void* pixels);

// Working memory of one piece of work (the scratch of a resampler, the
// compressors of its PNG streams): zeroed blocks carved from large pages,
// all given back together when the arena goes. On this kind of machine a
// page fault costs tens of microseconds, so a few megabytes touched page by
// page by several threads at once cost more than the work they serve; one
// large page costs one fault. Safe to use from several threads.
class ScratchArena {
public:
    ScratchArena() = default;
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;

    // `bytes` of zeroed memory, aligned for any sample or SIMD vector.
    void* allocate(std::size_t bytes);

    template <class T>
    std::span<T> allocate_array(std::size_t count)
    {
        static_assert(std::is_trivial_v<T>);
        return {static_cast<T*>(allocate(count * sizeof(T))), count};
    }

private:
    struct Release {
        void operator()(void* block) const { release_pixels(block); }
    };
    std::mutex mutex_; // guards everything below
    std::vector<std::unique_ptr<void, Release>> blocks_;
    std::uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
};

template <class T>
struct PixelAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixels(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) { release_pixels(p); }
    // A new element keeps the zero bytes it was allocated with.
    template <class U>
    void construct(U*) {}
    template <class U, class V>
    void construct(U* p, V&& value) { ::new (static_cast<void*>(p)) U(std::forward<V>(value)); }
    friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};

template <class T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

class Image {
public:
    // A zeroed image. The caller has checked the size against the pixel
    // limit, which bounds every byte count below.
    Image(Mode mode, Size size);
    // The format and size of an image whose rows went elsewhere (to a
    // RowSink's bands), and room for its metadata; its samples are empty.
    static Image without_samples(Mode mode, Size size);

    // An "RGBA" image from rows of 8-bit red, green, blue and alpha.
    // Fails when `bytes` is not width × height × 4 long or the size is
    // refused by the pixel limit.
    static Result<Image> rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes);

    Mode mode() const { return mode_; }
    Size size() const { return size_; }
    std::uint32_t width() const { return size_.width; }
    std::uint32_t height() const { return size_.height; }
    // Samples per row.
    std::size_t row_samples() const { return std::size_t(size_.width) * std::size_t(channels(mode_)); }
    std::size_t row_bytes() const { return row_samples() * std::size_t(sample_bytes(mode_)); }
    bool holds_samples() const { return !bytes_.empty() || !words_.empty() || !ints_.empty(); }
    // The first row's first byte, whatever the sample type.
    std::uint8_t* bytes();

    // The samples; T must match sample_bytes(mode()): std::uint8_t,
    // std::uint16_t or std::int32_t.
    template <class T> std::span<T> samples();
    template <class T> std::span<const T> samples() const;

    // Palette of a "P" image as red, green, blue triples; `palette_alpha`
    // holds an alpha per entry only where the palette itself carries alpha.
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> palette_alpha;
    std::vector<std::uint8_t> icc_profile;
    Transparency transparency;
    std::string comment;

private:
    struct NoSamples {};
    Image(Mode mode, Size size, NoSamples) : mode_(mode), size_(size) {}

    Mode mode_;
    Size size_;
    PixelVector<std::uint8_t> bytes_;
    PixelVector<std::uint16_t> words_;
    PixelVector<std::int32_t> ints_;
};

template <class T>
std::span<T> Image::samples()
{
    if constexpr (sizeof(T) == 1)
        return bytes_;
    else if constexpr (sizeof(T) == 2)
        return words_;
    else
        return ints_;
}

template <class T>
std::span<const T> Image::samples() const
{
    return const_cast<Image*>(this)->samples<T>();
}

// Takes an image's rows as a decoder finishes them, so that work on the
// first rows can start while later ones are still being decoded.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Asked before begin(): 0 to have the rows written into the decoder's
    // image, or the height of the bands in which the sink takes them in
    // storage of its own (band()), the decoder's image then holding no
    // samples. A decoder that needs its whole image (for interlaced rows)
    // does not ask.
    virtual std::uint32_t band_rows(Mode, Size) { return 0; }
    // The decoder has made `image`; its size and format are final, and its
    // samples stay where they are until end().
    virtual void begin(const Image& image) = 0;
    // Only where band_rows() gave h: storage for rows [first, first + h)
    // (fewer at the bottom), rows without padding, asked for in order; the
    // rows() call that covers them hands the band back.
    virtual void* band(std::uint32_t) { return nullptr; }
    // Rows [0, end) hold their final samples; `end` only grows.
    virtual void rows(std::uint32_t end) = 0;
    // The decoder lets go of the image, complete or not. After this the
    // samples may move (into the decoder's result) or be freed.
    virtual void end() = 0;
};

// A decoder's side of a RowSink, which may be absent: begin() on
// construction, end() on destruction, so that every way out of a decoder
// ends the feed before the image it describes goes away. It knows where
// each row goes, into the image or into the sink's band.
class RowFeed {
public:
    // The image that a decoder makes for rows of `mode` and `size`: without
    // samples when the sink takes the rows in bands (never when `whole`,
    // the decoder needing the whole image).
    static Image image_for(RowSink* sink, Mode mode, Size size, bool whole = false);

    RowFeed(RowSink* sink, Image& image);
    ~RowFeed()
    {
        if (sink_)
            sink_->end();
    }
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;

    // Where row `y` goes; rows are asked for in order.
    std::uint8_t* row(std::uint32_t y);
    // Rows from `y` on that lie one after another in memory with it.
    std::uint32_t run(std::uint32_t y) const;
    // Rows [0, end) are final.
    void rows(std::uint32_t end);

private:
    RowSink* sink_;
    std::uint32_t height_;
    std::size_t row_bytes_;
    std::uint8_t* image_;       // null where the sink takes bands
    std::uint32_t band_rows_ = 0;
    std::uint32_t band_first_ = 0;
    std::uint8_t* band_ = nullptr;
};

} // namespace imaging
