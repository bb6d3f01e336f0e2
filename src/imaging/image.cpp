#include "imaging/image.h"

#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>

namespace imaging {

namespace {

struct ModeInfo {
    std::string_view name;
    int channels;
    int sample_bytes;
};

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

std::string_view mode_name(Mode mode) { return info(mode).name; }
int channels(Mode mode) { return info(mode).channels; }
int sample_bytes(Mode mode) { return info(mode).sample_bytes; }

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
    if (pixels > refused_pixels)
        return Error{pixel_limit_text(pixels, refused_pixels)};
    return std::nullopt;
}

Image::Image(Mode mode, Size size) : mode_(mode), size_(size)
{
    const std::size_t count = row_samples() * size.height;
    switch (sample_bytes(mode)) {
    case 1: bytes_.resize(count); break;
    case 2: words_.resize(count); break;
    default: ints_.resize(count); break;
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

} // namespace imaging
