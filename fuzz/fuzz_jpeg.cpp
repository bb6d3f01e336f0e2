// JPEG decoding: the header probe and the full decode through libjpeg-turbo,
// with the profile and comment markers.
#include "checks.h"

#include "imaging/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::check_codec(
        {data, size}, [](auto bytes) { return imaging::jpeg_size(bytes); },
        [](auto bytes) { return imaging::decode_jpeg(bytes); });
    return 0;
}
