// PNG decoding: the header probe and the full decode, through libpng and our
// own profile reader.
#include "checks.h"

#include "imaging/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::check_codec(
        {data, size}, [](auto bytes) { return imaging::png_size(bytes); },
        [](auto bytes) { return imaging::decode_png(bytes); });
    return 0;
}
