// get_meta over a file holding the input: canonical path, the header probe
// of each format (the chosen image for ICO) and the byte size.
#include "checks.h"

#include "common.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// One file per process, rewritten for every input and removed at exit.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pictavo-fuzz-XXXXXX.png").string();
        // The trailing 4 in mkstemps keeps the ".png" suffix while the six X characters are
        // replaced, and the descriptor is closed at once because each write reopens the file by
        // name.
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0)
            fuzz::fail("cannot create the scratch file");
        ::close(fd);
        path_ = pattern;
        // The path is resolved once here; the file never moves, so every record get_meta returns
        // must name this same canonical path.
        canonical_ = QString::fromStdString(std::filesystem::canonical(path_).string());
    }
    ~Scratch() { ::unlink(path_.c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const QString& canonical() const { return canonical_; }

    const std::string& write(const std::uint8_t* data, std::size_t size) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Closing flushes the buffered bytes, so the stream state checked next covers the whole
        // write.
        out.close();
        if (!out)
            fuzz::fail("cannot write the scratch file");
        return path_;
    }

private:
    std::string path_;
    QString canonical_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Created on the first input and destroyed at process exit, which unlinks the file.
    static const Scratch scratch;
    const QString path = QString::fromStdString(scratch.write(data, size));
    const ImageMeta meta = get_meta(path);
    // A record without a filepath must be empty; one with a filepath must carry the canonical
    // path, the input's byte count and a resolution from 1 pixel up to the refused limit.
    if (!meta.filepath) {
        if (meta.resolution || meta.size)
            fuzz::fail("fields after a missing filepath");
        return 0;
    }
    if (*meta.filepath != scratch.canonical() || !meta.resolution || !meta.size)
        fuzz::fail("a readable file gave an incomplete record");
    if (*meta.size != size)
        fuzz::fail("the byte size is wrong");
    const QSize pixels = *meta.resolution;
    if (pixels.width() < 1 || pixels.height() < 1
        || imaging::pixel_count({std::uint32_t(pixels.width()), std::uint32_t(pixels.height())}) > imaging::refused_pixels)
        fuzz::fail("a resolution outside the pixel limit");
    return 0;
}
