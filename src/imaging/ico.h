#pragma once
// Windows icon (ICO) files: our own reader and writer.

#include "imaging/image.h"
#include "imaging/png.h"
#include "imaging/resample.h"
#include "imaging/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace imaging {

inline constexpr std::uint8_t ico_signature[4] = {0, 0, 1, 0};

// Decodes the largest image: the directory entry with the greatest
// width × height (a size byte of 0 meaning 256); among equal areas the
// lowest colour depth, then the earlier entry. A PNG entry is read as that
// PNG, with its transparency data but without its profile or comment; a
// bitmap entry (1, 4, 8, 24 or 32 bits) as "RGBA", its alpha from the 32-bit
// pixels or else from the AND mask. Every offset and length is checked
// against the file before it is used. A PNG entry's rows go to `sink` as
// they are decoded.
Result<Image> decode_ico(std::span<const std::uint8_t> data, RowSink* sink = nullptr);

// The icon image sizes for a source: one for each of 16, 24, 32, 48, 64,
// 128 and 256 that fits inside it, the longer side that size and the
// shorter rounded to keep the aspect ratio closest, at least 1.
std::vector<Size> icon_sizes(Size source);

// The complete ICO file: a PNG stream per icon size, resampled from the full
// source, behind the header and directory (planes 0, 32 bits per pixel).
// A source under 16 pixels gives the 6-byte file without images. Fails with
// "cannot write mode X as PNG" where PNG cannot hold the pixel format.
Result<std::vector<std::uint8_t>> encode_ico(const Image& image);

// encode_ico for an image that is still being decoded: given to the decoder
// as its sink, it resamples the rows as they arrive, and finish() then only
// completes the last rows and the PNG streams. Where no icon image is the
// source itself, it takes the rows in bands of its own, which are reused
// once filtered, so that the decoder needs no buffer for the whole source.
// The bytes are those of encode_ico.
class IcoEncoder final : public RowSink {
public:
    IcoEncoder();
    ~IcoEncoder() override;
    IcoEncoder(const IcoEncoder&) = delete;
    IcoEncoder& operator=(const IcoEncoder&) = delete;

    std::uint32_t band_rows(Mode mode, Size size) override;
    void begin(const Image& image) override;
    void* band(std::uint32_t first) override;
    void rows(std::uint32_t end) override;
    void end() override;

    // The ICO file of `image`: the decoder's result when this encoder was
    // its sink, or any image at all (which is then resampled here).
    Result<std::vector<std::uint8_t>> finish(const Image& image);

private:
    void start(const Image& image);
    ThreadPool& pool_for(Size source);

    // Runs the tasks of small sources on the calling thread: for them,
    // starting the pool's threads would cost more than it saves.
    ThreadPool alone_{0};
    // The writers' compressors: one arena for all of them.
    ScratchArena compressors_;
    // One per scaled size, fed by the scaler's threads as its rows finish;
    // declared before the scaler, so that they outlive its tasks.
    std::vector<std::unique_ptr<PngWriter>> writers_;
    std::unique_ptr<MultiScaler> scaler_;
    bool feeding_ = false;          // between begin() and end()
    const void* samples_ = nullptr; // the decoder's image, unless it comes in bands
};

} // namespace imaging
