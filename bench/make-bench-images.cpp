// Draws the benchmark sources, the same bytes on every run, and writes them
// with the library's own encoders:
//   make-bench-images DIR
// gives DIR/photo.jpg (4000 × 3000), DIR/hd.jpg (1920 × 1080),
// DIR/rgba.png (1024 × 1024, with alpha) and DIR/small.png (300 × 200).
// The pictures look photographic enough for the codecs to work as hard as
// on real photos: soft lighting, shapes with blurred edges, texture at
// several scales and sensor grain.

#include "imaging/image.h"
#include "imaging/jpeg.h"
#include "imaging/png.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using imaging::Image;
using imaging::Mode;

// Draws four synthetic photographs from fixed seeds and writes them through the library's JPEG and
// PNG encoders. An integer hash gives lattice values, which value_noise smooths and texture sums
// over octaves. draw layers a vertical lighting gradient, 24 soft-edged coloured discs, fine and
// coarse texture and per-pixel grain, and can add a radial alpha fade. main draws each picture
// with its own seed and stops at the first one that cannot be written.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double lattice(std::int64_t x, std::int64_t y, std::uint32_t seed)
{
    // Keeps the low 16 bits and divides by 65535, so the value lies in [0, 1]; negative lattice
    // coordinates wrap through the unsigned cast.
    return double(hash(std::uint32_t(x), std::uint32_t(y), seed) & 0xFFFF) / 65535.0;
}

// Smoothly interpolated lattice noise in [0, 1].
double value_noise(double x, double y, std::uint32_t seed)
{
    // floor rather than truncation, so negative inputs pick the cell below: x = -0.25 gives ix =
    // -1 and a fraction of 0.75.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = std::int64_t(fx), iy = std::int64_t(fy);
    // 3t² − 2t³ has zero slope at 0 and 1, so neighbouring cells meet without creases.
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double top = lattice(ix, iy, seed) * (1 - tx) + lattice(ix + 1, iy, seed) * tx;
    const double bottom = lattice(ix, iy + 1, seed) * (1 - tx) + lattice(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

double texture(double x, double y, std::uint32_t seed)
{
    // Five octaves weighted 0.5 down to 0.03125 sum to at most 0.96875, so texture stays in [0,
    // 0.97); each octave gets its own seed.
    double sum = 0, amplitude = 0.5, frequency = 1;
    for (int octave = 0; octave < 5; ++octave) {
        sum += amplitude * value_noise(x * frequency, y * frequency, seed + std::uint32_t(octave));
        amplitude *= 0.5;
        frequency *= 2.3;
    }
    return sum;
}

struct Blob {
    double x, y, radius, softness;
    double colour[3];
};

// Pixels of the picture as 8-bit samples; `alpha` adds a fourth channel
// that fades the picture out towards its corners.
Image draw(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t seed)
{
    Image image(alpha ? Mode::RGBA : Mode::RGB, {width, height});
    auto samples = image.samples<std::uint8_t>();
    const std::size_t ch = alpha ? 4 : 3;
    // Both axes are divided by the longer side, so u runs over [0, 1) and v over [0, 0.75) for
    // 4000 × 3000.
    const double scale = 1.0 / std::max(width, height);

    std::vector<Blob> blobs;
    for (std::uint32_t k = 0; k < 24; ++k) {
        auto unit = [&](std::uint32_t salt) { return double(hash(k, salt, seed) & 0xFFFF) / 65535.0; };
        // Centre anywhere in the picture, radius 3 % to 18 % of the longer side, softness 0.02 to
        // 0.32, colour channels in [0, 1].
        blobs.push_back({unit(1) * width, unit(2) * height, (0.03 + 0.15 * unit(3)) * std::max(width, height),
                         0.02 + 0.3 * unit(4), {unit(5), unit(6), unit(7)}});
    }

    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = x * scale, v = y * scale;
            // Sky-to-ground lighting.
            double rgb[3] = {0.35 + 0.3 * v, 0.45 + 0.15 * v, 0.7 - 0.35 * v};
            for (const Blob& b : blobs) {
                const double d = std::hypot(x - b.x, y - b.y) / b.radius;
                // Full cover inside (1 − softness) of the radius, falling linearly to zero at the
                // rim: softness 0.2 and d = 0.9 give 0.5. Each disc blends over those before it.
                const double cover = std::clamp((1.0 - d) / b.softness, 0.0, 1.0);
                for (int c = 0; c < 3; ++c)
                    rgb[c] += cover * (b.colour[c] - rgb[c]);
            }
            // Subtracting 0.5 centres the texture roughly on zero, so it brightens and darkens
            // alike.
            const double fine = texture(u * 60, v * 60, seed + 11) - 0.5;
            const double coarse = texture(u * 6, v * 6, seed + 29) - 0.5;
            std::uint8_t* p = &samples[(std::size_t(y) * width + x) * ch];
            for (int c = 0; c < 3; ++c) {
                // The low 8 bits, mapped to [-1, 1], with a different seed per channel.
                const double grain = (double(hash(x, y, seed * 3 + std::uint32_t(c)) & 0xFF) - 127.5) / 127.5;
                const double value = rgb[c] * (1 + 0.35 * coarse) + 0.18 * fine + 0.03 * grain;
                // Adding 0.5 before the truncating cast rounds to nearest; the clamp keeps
                // overshoot from wrapping.
                p[c] = static_cast<std::uint8_t>(std::clamp(value * 255.0 + 0.5, 0.0, 255.0));
            }
            if (alpha) {
                const double edge = std::hypot(u - 0.5, v - 0.5) * 2.2;
                // Opaque within about 0.09 of the longer side from the centre and transparent
                // beyond about 0.55, so the corners of a square picture vanish.
                p[3] = static_cast<std::uint8_t>(std::clamp((1.2 - edge) * 255.0 + 0.5, 0.0, 255.0));
            }
        }
    }
    return image;
}

bool save(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush count as a write failure.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool write_jpeg(const std::string& path, const Image& image)
{
    // Quality 90; a failed encoding is reported with its path and nothing is written.
    const auto bytes = imaging::encode_jpeg(image, 90);
    if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().text.c_str());
        return false;
    }
    return save(path, bytes.value());
}

bool write_png(const std::string& path, const Image& image)
{
    const auto bytes = imaging::encode_png(image);
    if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), bytes.error().text.c_str());
        return false;
    }
    return save(path, bytes.value());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-bench-images DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // && stops at the first failure, so later pictures are not drawn and the status is 1.
    const bool ok = write_jpeg(dir + "/photo.jpg", draw(4000, 3000, false, 1))
        && write_jpeg(dir + "/hd.jpg", draw(1920, 1080, false, 2))
        && write_png(dir + "/rgba.png", draw(1024, 1024, true, 3))
        && write_png(dir + "/small.png", draw(300, 200, false, 4));
    return ok ? 0 : 1;
}
