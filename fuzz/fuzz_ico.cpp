// The ICO reader: the directory, the choice of entry, PNG entries and
// bitmap entries of every depth.
#include "checks.h"

#include "imaging/ico.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto image = imaging::decode_ico({data, size});
    if (image)
        fuzz::check_image(image.value());
    return 0;
}
