/*
 * Checks each decoded image against its own promises and aborts through fail on the first broken
 * one. check_image first bounds the pixel count and the sample buffer length. Images of at most
 * rewrite_pixels pixels then go through the PNG writer and back through the reader, must encode as
 * ICO wherever PNG accepts the mode, and are passed to the JPEG writer just to run it, with its
 * result unused.
 */
#include "checks.h"

#include "imaging/ico.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

std::size_t stored_samples(const imaging::Image& image)
{
    // The element type follows the mode's sample width; widths other than 1 and 2 are read as
    // 32-bit samples.
    switch (imaging::sample_bytes(image.mode())) {
    case 1: return image.samples<std::uint8_t>().size();
    case 2: return image.samples<std::uint16_t>().size();
    default: return image.samples<std::int32_t>().size();
    }
}

bool indices_fit(const imaging::Image& image)
{
    // Each palette entry is three bytes, so a 12-byte palette gives 4 entries and indices 0 to 3
    // fit; an empty palette fits no index unless there are no samples at all.
    const std::size_t entries = image.palette.size() / 3;
    return std::ranges::all_of(image.samples<std::uint8_t>(), [&](std::uint8_t index) { return index < entries; });
}

void check_png_round_trip(const imaging::Image& image)
{
    if (imaging::png_refuses(image.mode()))
        return;
    const auto png = imaging::encode_png(image);
    if (!png)
        fail("encode_png failed on a decoded image");
    const auto again = imaging::decode_png(png.value());
    if (!again || again.value().size() != image.size())
        fail("a PNG stream of ours does not read back");
    // "I" is narrowed to 16 bits on the way out, and a palette index beyond
    // the palette keeps only the bits that the palette's depth holds.
    if (image.mode() == imaging::Mode::I || (image.mode() == imaging::Mode::P && !indices_fit(image)))
        return;
    if (again.value().mode() != image.mode())
        fail("a PNG stream of ours reads back in another pixel format");
    const bool same = image.mode() == imaging::Mode::I16
        ? std::ranges::equal(again.value().samples<std::uint16_t>(), image.samples<std::uint16_t>())
        : std::ranges::equal(again.value().samples<std::uint8_t>(), image.samples<std::uint8_t>());
    if (!same)
        fail("a PNG stream of ours reads back with other pixels");
}

} // namespace

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void check_image(const imaging::Image& image)
{
    // The pixel limit is tested before anything else, so an oversized image fails even though it
    // would never be rewritten.
    if (imaging::pixel_count(image.size()) > imaging::refused_pixels)
        fail("an image above the pixel limit was decoded");
    if (stored_samples(image) != image.row_samples() * image.height())
        fail("the sample buffer does not match the image size");
    if (imaging::pixel_count(image.size()) > rewrite_pixels)
        return;
    check_png_round_trip(image);
    if (!imaging::png_refuses(image.mode()) && !imaging::encode_ico(image))
        fail("encode_ico failed on a decoded image");
    (void)imaging::encode_jpeg(image, 50);
}

} // namespace fuzz
