#pragma once
// Downscaling for the icon images: a separable Lanczos filter with three
// lobes, widened by the reduction factor so that a large reduction averages
// every source pixel instead of skipping most of them.
//
// This is the plain scalar path. It is the reference: a faster path added
// later must give the same pixels.

#include "imaging/image.h"

#include <cstdint>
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

} // namespace imaging
