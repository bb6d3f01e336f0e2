#pragma once
// Downscaling for the icon images: a separable Lanczos filter with three
// lobes, widened by the reduction factor so that a large reduction averages
// every source pixel instead of skipping most of them.
//
// Scaler is the plain scalar path, one size at a time. It is the reference
// that MultiScaler, the fast path, is tested against: MultiScaler does the
// same fixed-point arithmetic on all sizes in one sweep over the source
// rows, vectorised and spread over the shared thread pool, and gives the
// same samples.

#include "imaging/image.h"
#include "imaging/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace imaging {

// The filter weights of one axis: for each output position the first input
// position and the normalised weights of its window.
struct AxisWeights {
    int taps = 0;                // window length, the same for every position
    std::vector<int> first;      // per output position
    std::vector<int> count;      // used weights per output position (<= taps)
    std::vector<double> weights; // output position × taps
};

AxisWeights lanczos_weights(int input, int output);

// The kernel itself, sinc(x) · sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

// Resamples one image to several sizes. Work that does not depend on the
// target size (premultiplying alpha) is done once, in the constructor.
class Scaler {
public:
    explicit Scaler(const Image& source);

    // The source scaled to `size` and carrying its format, palette, profile
    // and transparency data: nearest neighbour for "1" and "P", Lanczos on
    // premultiplied values for "LA" and "RGBA", Lanczos for the rest.
    Image scale(Size size) const;

private:
    const Image& source_;
    std::vector<std::uint16_t> premultiplied_; // "LA" and "RGBA" only
};

inline Image resample(const Image& source, Size size)
{
    return Scaler(source).scale(size);
}

// Which inner loops MultiScaler runs: plain C++ or AVX2.
enum class Simd { None, Avx2 };
bool simd_supported(Simd simd);
Simd best_simd();

// Scales one source to several sizes at once. Each source row is read once
// and feeds every size; the rows can be added while the source is still
// being decoded, and are filtered on the shared pool in bands as they come.
// The source is either a whole image (add_rows) or a stream of bands in
// storage of the scaler's own (band and add_band), which is reused as soon
// as a band is filtered, so that a decoder feeding it needs no buffer for
// the whole source.
class MultiScaler {
public:
    // Source rows per band: a task filters one band.
    static constexpr std::uint32_t band_rows = 16;

    // The formats with a Lanczos path, except "I": "L", "LA", "RGB", "RGBA"
    // and "I;16".
    static bool handles(Mode mode);

    // Told that rows [0, rows) of the image for sizes[index] are final. It
    // runs on the pool's threads, never twice at once for the same size.
    using RowsDone = std::function<void(std::size_t index, const Image& image, std::uint32_t rows)>;

    MultiScaler(Mode mode, Size source, std::vector<Size> sizes, RowsDone done = {}, Simd simd = best_simd(),
                ThreadPool& pool = ThreadPool::shared());
    ~MultiScaler();
    MultiScaler(const MultiScaler&) = delete;
    MultiScaler& operator=(const MultiScaler&) = delete;

    Mode mode() const { return mode_; }
    Size source_size() const { return source_; }
    std::uint32_t rows_added() const { return added_; }

    // Rows [0, end) of the source, whose samples begin at `samples`, are
    // final; the samples must stay where they are until settle() or
    // images() returns.
    void add_rows(const void* samples, std::uint32_t end);
    // Storage for the band of source rows [first, first + band_rows), fewer
    // at the bottom, rows without padding; `first` is rows_added(), and the
    // bands come in order. The storage is the scaler's until add_band().
    void* band(std::uint32_t first);
    // The band that band(first) gave holds its final rows.
    void add_band(std::uint32_t first);
    // Waits for the rows added so far without throwing; the failure of a
    // band, if any, is rethrown by images().
    void settle() noexcept;
    // Once every row is added, and once only: one image per size, in the
    // order given, with the format, palette, profile, transparency data and
    // comment of `source`, the image whose rows were added (which need not
    // hold them itself).
    std::vector<Image> images(const Image& source);

private:
    struct Target;
    struct Slot;

    // Works out a size's taps and sums once, whichever task comes first.
    void prepare(Target& target);
    // A slot for a band, or a task's scratch. The feeder's bands are held
    // to `band_limit_` slots: a decoder that outruns the filters would
    // otherwise fill one slot after another with bands that only wait, up
    // to the whole source and then some.
    Slot& take_slot(bool feeder = false);
    void give_back(Slot& slot);
    // Gives a slot back when its task ends, whether or not the task failed,
    // so that a feeder waiting for room is never left waiting.
    struct Returned {
        MultiScaler& scaler;
        Slot& slot;
        ~Returned() { scaler.give_back(slot); }
    };
    // Filters source rows [begin, end), whose samples begin at `rows`.
    void filter_band(const std::uint8_t* rows, std::uint32_t begin, std::uint32_t end, Slot& scratch);
    // Counts the band as merged into `target` and passes on the output rows
    // that it completes; called with the target's lock held.
    void band_merged(std::size_t index, std::unique_lock<std::mutex>& lock, std::uint32_t band);
    // The final samples of output rows [from, to).
    void narrow(Target& target, std::uint32_t from, std::uint32_t to) const;

    Mode mode_;
    Size source_;
    int channels_;
    std::size_t row_bytes_; // of a source row
    bool wide_; // 16-bit samples, 64-bit sums: "I;16", and "LA" and "RGBA" premultiplied
    int precision_;
    Simd simd_;
    RowsDone done_;
    std::vector<std::unique_ptr<Target>> targets_;
    std::uint32_t added_ = 0;
    Slot* filling_ = nullptr; // the band that the feeder is filling
    std::exception_ptr failure_;
    std::atomic<bool> cancelled_ = false; // bands still queued when the scaler goes skip their work

    // The sums and the slots.
    ScratchArena memory_;
    std::size_t filtered_samples_ = 0; // a band's rows filtered along x, for every size

    // Guards slots_ and free_. A slot is a band's storage and a task's
    // scratch; the most recently freed is reused first, while it is still
    // in the cache, and new ones are made only while all are busy.
    std::mutex slots_mutex_;
    std::condition_variable slot_freed_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::size_t band_limit_; // a band per pool thread, one being filled and one waiting

    TaskGroup group_;
};

} // namespace imaging
