// JPEG decoding: the header probe and the full decode through libjpeg-turbo,
// with the profile and comment markers.
#include "checks.h"

#include "imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = imaging::jpeg_size(bytes);
    const auto image = imaging::decode_jpeg(bytes);
    if (image) {
        if (!header || header.value() != image.value().size())
            fuzz::fail("jpeg_size disagrees with decode_jpeg");
        fuzz::check_image(image.value());
    }
    return 0;
}
