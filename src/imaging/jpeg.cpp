/*
 * Drives libjpeg for reading and writing, with its error paths turned into return values: each
 * library call runs inside jpeg_guard, to which the error handlers longjmp, leaving a message or a
 * truncation flag in JpegErrors. JpegReader reads the header, checked against the pixel limit,
 * picks the output colour space, then decodes scanlines in batches straight into the RowFeed's
 * memory, turning Adobe CMYK back. JpegWriter compresses row by row into a growing malloc'd buffer
 * owned by JpegOutput. Each public function builds one reader or writer for its call.
 */
#include "imaging/jpeg.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

namespace imaging {

namespace {

// manager is the first member, so the jpeg_error_mgr pointer that libjpeg keeps in info->err can
// be cast back to the whole struct by errors_of. message is filled only by raise_error, truncated
// only by note_message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {};
};

JpegErrors& errors_of(j_common_ptr info)
{
    return *reinterpret_cast<JpegErrors*>(info->err);
}

// Replaces libjpeg's default exit: the text is formatted into JpegErrors, then control jumps back
// into the active jpeg_guard, which returns false.
[[noreturn]] void raise_error(j_common_ptr info)
{
    auto& errors = errors_of(info);
    info->err->format_message(info, errors.message);
    std::longjmp(errors.jump, 1);
}

// Warnings are not printed; the ones that matter say the data ran out, at
// the end of the file or of a scan's data. libjpeg would go on to invent
// the rest of the image, which for a tiny file claiming a large size takes
// long: stop at once instead.
void note_message(j_common_ptr info, int level)
{
    const int code = info->err->msg_code;
    // A negative level marks a warning; every other warning and all trace messages (level 0 and
    // up) are ignored.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
        auto& errors = errors_of(info);
        errors.truncated = true;
        std::longjmp(errors.jump, 1);
    }
}

// jpeg_std_error first sets every handler to libjpeg's default; only the exit and message handlers
// are then replaced. Runs before the create call, which can already report errors.
void install(jpeg_error_mgr*& slot, JpegErrors& errors)
{
    slot = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = raise_error;
    errors.manager.emit_message = note_message;
}

// The one place where libjpeg may longjmp to: runs `step` and says whether it
// completed. Steps hold no object with a destructor, so the jump skips
// nothing that needs cleaning up.
template <class Step>
bool jpeg_guard(JpegErrors& errors, Step&& step)
{
    // setjmp returns non-zero only when a handler jumps back; each guard re-arms the shared
    // buffer, so a jump lands in the latest one.
    if (setjmp(errors.jump))
        return false;
    step();
    return true;
}

Error error_of(const JpegErrors& errors)
{
    // Truncation takes precedence over any message, so both warning codes give the shared
    // truncated_error.
    if (errors.truncated)
        return truncated_error();
    return Error{errors.message};
}

class JpegReader {
public:
    // Handlers go in before jpeg_create_decompress; if that fails, created_ stays false, the
    // destructor skips jpeg_destroy_decompress and every read returns the stored error.
    explicit JpegReader(std::span<const std::uint8_t> data) : data_(data)
    {
        install(info_.err, errors_);
        created_ = jpeg_guard(errors_, [this] { jpeg_create_decompress(&info_); });
    }
    ~JpegReader()
    {
        if (created_)
            jpeg_destroy_decompress(&info_);
    }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    // with_markers is false for jpeg_size, which needs neither comment nor profile. COM and APP2
    // markers are saved up to 0xFFFF bytes each; APP2 carries the ICC profile that
    // jpeg_read_icc_profile reassembles.
    Result<Size> read_header(bool with_markers)
    {
        if (!created_)
            return error_of(errors_);
        jpeg_decompress_struct* info = &info_;
        const auto data = data_;
        const bool ok = jpeg_guard(errors_, [&] {
            jpeg_mem_src(info, data.data(), static_cast<unsigned long>(data.size()));
            if (with_markers) {
                jpeg_save_markers(info, JPEG_COM, 0xFFFF);
                jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
            }
            // TRUE requires an image: a stream holding only tables is an error.
            jpeg_read_header(info, TRUE);
        });
        if (!ok)
            return error_of(errors_);
        const Size size{info_.image_width, info_.image_height};
        // The frame header's size is checked before any pixel memory exists.
        if (auto refused = check_pixel_limit(size))
            return *refused;
        return size;
    }

    Result<Image> read_image(RowSink* sink)
    {
        // The header is read with markers saved, so the profile and comment are available once
        // decoding ends.
        auto size = read_header(true);
        if (!size)
            return size.error();
        jpeg_decompress_struct* info = &info_;

        // Grey stays one channel, CMYK and YCCK both come out as CMYK, RGB and YCbCr as RGB; any
        // other space is refused before decompression starts.
        Mode mode = Mode::RGB;
        switch (info_.jpeg_color_space) {
        case JCS_GRAYSCALE:
            mode = Mode::L;
            info_.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            mode = Mode::CMYK;
            info_.out_color_space = JCS_CMYK;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            info_.out_color_space = JCS_RGB;
            break;
        default: return Error{"unsupported JPEG colour space"};
        }

        JOCTET* profile = nullptr;
        unsigned int profile_length = 0;
        const bool started = jpeg_guard(errors_, [&] {
            jpeg_read_icc_profile(info, &profile, &profile_length);
            jpeg_start_decompress(info);
        });
        // Made after the guard and outside it, so no jump can skip its destructor; a profile read
        // before a failing jpeg_start_decompress is still freed.
        const std::unique_ptr<JOCTET, decltype(&std::free)> profile_owner(profile, &std::free);
        if (!started)
            return error_of(errors_);
        // A mismatch with the header or with the mode's channel count is refused, because rows are
        // written into storage sized by the mode.
        if (info_.output_width != size.value().width || info_.output_height != size.value().height
            || info_.output_components != channels(mode))
            return Error{"unsupported JPEG layout"};

        // libjpeg hands out final rows top to bottom, so the decoder never asks for the whole
        // image and band storage can be used.
        Image image = RowFeed::image_for(sink, mode, size.value());
        RowFeed feed(sink, image);
        // Samples per row are also bytes per row, every mode here having one-byte samples.
        const std::size_t stride = image.row_samples();
        // Only CMYK with an Adobe marker is inverted; without the marker the samples are kept as
        // read.
        const bool invert = mode == Mode::CMYK && info_.saw_Adobe_marker;
        const bool read = jpeg_guard(errors_, [&] {
            constexpr JDIMENSION batch = 16;
            JSAMPROW rows[batch];
            while (info->output_scanline < info->output_height) {
                const JDIMENSION first = info->output_scanline;
                // At most 16 rows per call, never past the image's end nor past the rows lying
                // contiguously in the feed's current storage, so rows[k] follow from rows[0]. With
                // 16-row bands at scanline 40 of 100: min(16, 60, 8) = 8.
                const JDIMENSION count = std::min({batch, info->output_height - first, feed.run(first)});
                rows[0] = feed.row(first);
                for (JDIMENSION k = 1; k < count; ++k)
                    rows[k] = rows[0] + std::size_t(k) * stride;
                // libjpeg may return fewer rows than asked; only those done rows are inverted, and
                // output_scanline tells the loop where to go on.
                const JDIMENSION done = jpeg_read_scanlines(info, rows, count);
                if (invert) {
                    for (auto* sample = rows[0]; sample != rows[0] + std::size_t(done) * stride; ++sample)
                        *sample = static_cast<JSAMPLE>(255 - *sample);
                }
                // A truncated stream is an error, so its invented rows are
                // never passed on.
                if (!errors_.truncated)
                    feed.rows(info->output_scanline);
            }
        });
        if (!read || errors_.truncated)
            return error_of(errors_);
        // Copied before profile_owner frees the libjpeg buffer on return.
        if (profile)
            image.icc_profile.assign(profile, profile + profile_length);
        // Only the first COM marker is kept; saved APP2 markers in the same list are passed over.
        for (auto* marker = info_.marker_list; marker; marker = marker->next) {
            if (marker->marker == JPEG_COM) {
                image.comment.assign(reinterpret_cast<const char*>(marker->data), marker->data_length);
                break;
            }
        }
        return image;
    }

private:
    std::span<const std::uint8_t> data_;
    JpegErrors errors_;
    jpeg_decompress_struct info_{};
    bool created_ = false;
};

// A growing malloc'd buffer: libjpeg's own memory destination would leave a
// dangling pointer behind when an error stops it after a reallocation.
struct JpegOutput {
    // manager is the first member, so output_of can cast info->dest back; data and capacity
    // persist across grow calls, and the destructor frees the buffer whether or not compression
    // completed.
    jpeg_destination_mgr manager{};
    JOCTET* data = nullptr;
    std::size_t capacity = 0;
    ~JpegOutput() { std::free(data); }
};

JpegOutput& output_of(j_compress_ptr info)
{
    return *reinterpret_cast<JpegOutput*>(info->dest);
}

// Called from jpeg_start_compress; starts at 64 KiB. ERREXIT1 goes to raise_error, which jumps
// back to the writer's guard.
void start_output(j_compress_ptr info)
{
    auto& out = output_of(info);
    out.capacity = 1u << 16;
    out.data = static_cast<JOCTET*>(std::malloc(out.capacity));
    if (!out.data)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    out.manager.next_output_byte = out.data;
    out.manager.free_in_buffer = out.capacity;
}

// Called once all capacity bytes are written: the buffer doubles and writing resumes at the old
// end, so 64 KiB becomes 128 KiB with output continuing at byte 65536 and 65536 bytes free. When
// realloc fails the old block stays in data, so the destructor still frees it.
boolean grow_output(j_compress_ptr info)
{
    auto& out = output_of(info);
    auto* grown = static_cast<JOCTET*>(std::realloc(out.data, out.capacity * 2));
    if (!grown)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    out.data = grown;
    out.manager.next_output_byte = grown + out.capacity;
    out.manager.free_in_buffer = out.capacity;
    out.capacity *= 2;
    return TRUE;
}

// Nothing to flush: write() takes the length as capacity minus free_in_buffer.
void finish_output(j_compress_ptr) {}

class JpegWriter {
public:
    // The destination is attached after jpeg_create_compress, which clears the struct apart from
    // its error manager.
    JpegWriter()
    {
        install(info_.err, errors_);
        created_ = jpeg_guard(errors_, [this] { jpeg_create_compress(&info_); });
        output_.manager.init_destination = start_output;
        output_.manager.empty_output_buffer = grow_output;
        output_.manager.term_destination = finish_output;
        info_.dest = &output_.manager;
    }
    ~JpegWriter()
    {
        if (created_)
            jpeg_destroy_compress(&info_);
    }
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // pixels has the image's layout, row_samples bytes per row, and may be an inverted copy; space
    // tells libjpeg how to read them.
    Result<std::vector<std::uint8_t>> write(const Image& image, const std::uint8_t* pixels, J_COLOR_SPACE space,
                                            int quality)
    {
        if (!created_)
            return error_of(errors_);
        jpeg_compress_struct* info = &info_;
        const std::size_t stride = image.row_samples();
        const auto& comment = image.comment;
        const bool ok = jpeg_guard(errors_, [&] {
            info->image_width = image.width();
            info->image_height = image.height();
            info->input_components = channels(image.mode());
            info->in_color_space = space;
            // jpeg_set_defaults depends on in_color_space, so the input description comes first;
            // quality and the later fields then override its defaults.
            jpeg_set_defaults(info);
            jpeg_set_quality(info, quality, TRUE);
            info->optimize_coding = TRUE;
            info->smoothing_factor = 0;
            info->restart_interval = 0;
            info->restart_in_rows = 0;
            // TRUE writes complete tables; the comment marker has to follow jpeg_start_compress
            // and precede the first scanline.
            jpeg_start_compress(info, TRUE);
            if (!comment.empty())
                jpeg_write_marker(info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                                  static_cast<unsigned int>(comment.size()));
            while (info->next_scanline < info->image_height) {
                // One row per call; the const_cast only fits the row type that libjpeg's signature
                // takes.
                auto row = const_cast<JSAMPROW>(pixels + std::size_t(info->next_scanline) * stride);
                jpeg_write_scanlines(info, &row, 1);
            }
            jpeg_finish_compress(info);
        });
        if (!ok)
            return error_of(errors_);
        // Bytes written are the capacity minus what is still free, the last doubling being only
        // partly filled.
        const std::size_t length = output_.capacity - output_.manager.free_in_buffer;
        return std::vector<std::uint8_t>(output_.data, output_.data + length);
    }

private:
    JpegErrors errors_;
    JpegOutput output_;
    jpeg_compress_struct info_{};
    bool created_ = false;
};

} // namespace

// Reads only as far as the header, without saving markers.
Result<Size> jpeg_size(std::span<const std::uint8_t> data)
{
    JpegReader reader(data);
    return reader.read_header(false);
}

Result<Image> decode_jpeg(std::span<const std::uint8_t> data, RowSink* sink)
{
    JpegReader reader(data);
    return reader.read_image(sink);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality)
{
    // Bilevel goes out as grey, its 0 and 255 bytes being valid grey levels; RGBX uses
    // libjpeg-turbo's extended space, which skips the fourth byte.
    J_COLOR_SPACE space = JCS_UNKNOWN;
    switch (image.mode()) {
    case Mode::Bilevel:
    case Mode::L: space = JCS_GRAYSCALE; break;
    case Mode::RGB: space = JCS_RGB; break;
    case Mode::RGBX: space = JCS_EXT_RGBX; break;
    case Mode::CMYK: space = JCS_CMYK; break;
    case Mode::YCbCr: space = JCS_YCbCr; break;
    default: return Error{"cannot write mode " + std::string(mode_name(image.mode())) + " as JPEG"};
    }
    const auto samples = image.samples<std::uint8_t>();
    // The copy is made only for CMYK; every other mode passes its samples unchanged.
    std::vector<std::uint8_t> inverted;
    const std::uint8_t* pixels = samples.data();
    if (image.mode() == Mode::CMYK) {
        // Stored the Adobe way, inverted, as the Adobe marker that libjpeg
        // writes for CMYK announces.
        inverted.resize(samples.size());
        std::transform(samples.begin(), samples.end(), inverted.begin(),
                       [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
        pixels = inverted.data();
    }
    JpegWriter writer;
    return writer.write(image, pixels, space, quality);
}

} // namespace imaging
