// POSIX half of the platform layer.
#include "platform/platform.h"
#include "platform/publish_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(), "'" + path + "'");
}

// A file descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, reporting the error that close() may give for buffered data.
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::string folder_of(const std::string& path)
{
    const auto folder = path_folder(path, Flavour::Posix);
    return folder.empty() ? std::string(".") : folder;
}

// A hidden, unique name next to `destination` for a file that is not complete yet.
int create_hidden_temporary(const std::string& destination, std::string& name)
{
    std::string hidden = ".";
    hidden += path_file_name(destination, Flavour::Posix);
    hidden += ".XXXXXX";
    std::string pattern = path_join(path_folder(destination, Flavour::Posix), hidden, Flavour::Posix);
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0)
        name = pattern;
    return fd;
}

// Fails a call as a file system without the feature it needs fails it.
int refuse(int error)
{
    errno = error;
    return -1;
}

} // namespace

std::string path_absolute(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        return path_normalise(path, Flavour::Posix);
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    return path_normalise(path_join(current.string(), path, Flavour::Posix), Flavour::Posix);
}

std::optional<std::string> environment(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    const std::string_view wanted(name);
    const char* home = std::getenv("HOME");
    if (wanted == "USERPROFILE" && home)
        return std::string(home);
    if (wanted == "LOCALAPPDATA") {
        if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
            return std::string(data);
        if (home)
            return path_join(home, ".local/share", Flavour::Posix);
    }
    return std::nullopt;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

void make_folders(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw std::system_error(error, "'" + path + "'");
}

std::string canonical_path(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw_errno(errno, path);
    return resolved;
}

InputFile::InputFile(const std::string& path) : path_(path)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw_errno(errno, path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw_errno(errno, path);
    if (S_ISDIR(info.st_mode))
        throw_errno(EISDIR, path);
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("'" + path + "': not a regular file");
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw_errno(errno, path);
    size_ = static_cast<std::uint64_t>(info.st_size);
    handle_ = file.release();
}

InputFile::~InputFile()
{
    ::close(static_cast<int>(handle_));
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw_errno(errno, path_);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace posix {

PublishStep publish_file(const std::string& destination, std::span<const std::uint8_t> bytes, Lacking lacking)
{
    // Preferred: an anonymous file in the destination's folder that gets a
    // name only once it is complete, so not even a crash can leave a part.
    {
        Descriptor file(lacking.anonymous_files
                            ? refuse(EOPNOTSUPP)
                            : ::open(folder_of(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (file.get() >= 0) {
            if (const int error = write_all(file.get(), bytes))
                throw_errno(error, destination);
            const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
            if ((lacking.hard_links
                     ? refuse(EPERM)
                     : ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW)) != 0)
                throw_errno(errno, destination);
            if (const int error = file.close()) {
                ::unlink(destination.c_str());
                throw_errno(error, destination);
            }
            return PublishStep::AnonymousFile;
        }
        // Only a file system without anonymous files falls through; anything
        // else (a missing folder, no permission) is the answer.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw_errno(errno, destination);
    }
    // Fallback: a hidden temporary name, linked to the destination (which
    // fails rather than replaces), then removed.
    std::string temporary;
    Descriptor file(create_hidden_temporary(destination, temporary));
    if (file.get() < 0)
        throw_errno(errno, destination);
    int error = write_all(file.get(), bytes);
    if (!error)
        error = file.close();
    if (!error && (lacking.hard_links ? refuse(EPERM) : ::link(temporary.c_str(), destination.c_str())) != 0)
        error = errno;
    ::unlink(temporary.c_str());
    if (error)
        throw_errno(error, destination);
    return PublishStep::HiddenLink;
}

} // namespace posix

void publish_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    posix::publish_file(destination, bytes, {});
}

void replace_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    std::string temporary;
    Descriptor file(create_hidden_temporary(destination, temporary));
    if (file.get() < 0)
        throw_errno(errno, destination);
    int error = write_all(file.get(), bytes);
    if (!error && ::fsync(file.get()) != 0)
        error = errno;
    if (!error)
        error = file.close();
    if (!error && ::rename(temporary.c_str(), destination.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        throw_errno(error, destination);
    }
}

void bind_missing_std_streams() {}

unsigned available_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

void advise_large_pages(void* memory, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large_page = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const auto begin = (start + large_page - 1) & ~(large_page - 1);
    const auto end = (start + bytes) & ~(large_page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

} // namespace platform
