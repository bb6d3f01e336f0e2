// PNG decoding: the header probe and the full decode, through libpng and our
// own profile reader.
#include "checks.h"

#include "imaging/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = imaging::png_size(bytes);
    const auto image = imaging::decode_png(bytes);
    if (image) {
        if (!header || header.value() != image.value().size())
            fuzz::fail("png_size disagrees with decode_png");
        fuzz::check_image(image.value());
    }
    return 0;
}
