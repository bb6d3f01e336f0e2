// POSIX half of the platform layer.
#include "platform/platform.h"
#include "platform/publish_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& path)
{
    throw std::system_error(error, std::generic_category(), quoted_path(path));
}

// The system would take such a path as the name cut short at the NUL.
bool holds_nul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

void refuse_nul(const std::string& path)
{
    if (holds_nul(path))
        throw_errno(EINVAL, path);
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

// Writes the bytes, syncs them to the disk when asked, and closes the file
// even after an error: a FUSE file system keeps a file removed while open
// under yet another hidden name. The first error, or 0.
int write_and_close(Descriptor& file, std::span<const std::uint8_t> bytes, bool sync)
{
    int error = write_all(file.get(), bytes);
    if (!error && sync && ::fsync(file.get()) != 0)
        error = errno;
    if (const int closed = file.close(); !error)
        error = closed;
    return error;
}

// Removes a file on every way out of a scope unless told to keep it.
class Removal {
public:
    explicit Removal(const std::string& path) : path_(path) {}
    ~Removal()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;
    void keep() { path_.clear(); }

private:
    std::string path_;
};

std::string folder_of(const std::string& path)
{
    const auto folder = path_folder(path, Flavour::Posix);
    return folder.empty() ? std::string(".") : folder;
}

// A hidden, unique name next to `destination` for a file that is not complete
// yet, created as a plain create with `mode` would create it (the umask and a
// default ACL apply), where mkstemp would give every file 0600.
int create_hidden_temporary(const std::string& destination, std::string& name, mode_t mode)
{
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0;; ++attempt) {
        // Unpredictable where the system can say, so that nobody sharing the
        // folder can take the names in advance; O_EXCL keeps it correct anyway.
        std::uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
            bits = (std::uint64_t(::getpid()) << 24) ^ counter.fetch_add(1);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(bits & 0xffffffffffffu));
        // Built in steps: gcc 12 misreads the one-expression concatenation.
        std::string hidden = ".";
        hidden += path_file_name(destination, Flavour::Posix);
        hidden += suffix;
        std::string path = path_join(path_folder(destination, Flavour::Posix), hidden, Flavour::Posix);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            name = std::move(path);
            return fd;
        }
        if (errno != EEXIST || attempt == 100)
            return -1;
    }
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
    return !holds_nul(path) && ::stat(path.c_str(), &info) == 0;
}

bool entry_exists(const std::string& path)
{
    struct stat info {};
    return !holds_nul(path) && ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path)
{
    struct stat info {};
    return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::uint64_t> file_size(const std::string& path)
{
    struct stat info {};
    if (holds_nul(path) || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

void make_folders(const std::string& path)
{
    refuse_nul(path);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        throw std::system_error(error, quoted_path(path));
}

std::string canonical_path(const std::string& path)
{
    refuse_nul(path);
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        throw_errno(errno, path);
    return resolved;
}

InputFile::InputFile(const std::string& path) : path_(path)
{
    refuse_nul(path);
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
        throw std::runtime_error(quoted_path(path) + ": not a regular file");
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
namespace {

// Whether a failed call says only that the file system lacks what a step
// needs, rather than answering for this destination (ENOENT, EACCES,
// EEXIST, ENOSPC and the like end the publish).
bool lacks_anonymous_files(int error)
{
    // EISDIR: a kernel older than O_TMPFILE takes it for O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool lacks_hard_links(int error)
{
    // EPERM is FAT's answer; it cannot mean a missing permission here, as
    // the file to link was just created in the same folder.
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

bool lacks_rename_flags(int error)
{
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel
    // does not know renameat2.
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int rename_without_replacing(const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE // glibc's wrapper, 2.28 on
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    constexpr unsigned noreplace = 1; // RENAME_NOREPLACE of <linux/fs.h>
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, noreplace));
#else
    return refuse(ENOSYS);
#endif
}

// An anonymous file in the destination's folder that gets a name only once
// it is complete, so not even a crash can leave a part. False, with nothing
// left behind, where the file system lacks anonymous files or hard links.
bool publish_anonymous(const std::string& destination, std::span<const std::uint8_t> bytes, Lacking lacking)
{
    Descriptor file(lacking.anonymous_files
                        ? refuse(EOPNOTSUPP)
                        : ::open(folder_of(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        if (lacks_anonymous_files(errno))
            return false;
        throw_errno(errno, destination);
    }
    if (const int error = write_all(file.get(), bytes))
        throw_errno(error, destination);
    const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
    if ((lacking.hard_links
             ? refuse(EPERM)
             : ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW)) != 0) {
        if (lacks_hard_links(errno))
            return false;
        throw_errno(errno, destination);
    }
    if (const int error = file.close()) {
        ::unlink(destination.c_str());
        throw_errno(error, destination);
    }
    return true;
}

// A hidden temporary, written once, then given the destination's name by
// whichever call the file system has. Nothing, with the temporary removed,
// where it has neither.
std::optional<PublishStep> publish_hidden(const std::string& destination, std::span<const std::uint8_t> bytes,
                                          Lacking lacking)
{
    std::string temporary;
    Descriptor file(create_hidden_temporary(destination, temporary, 0666));
    if (file.get() < 0)
        throw_errno(errno, destination);
    Removal removal(temporary);
    if (const int error = write_and_close(file, bytes, false))
        throw_errno(error, destination);

    if ((lacking.hard_links ? refuse(EPERM) : ::link(temporary.c_str(), destination.c_str())) == 0)
        return PublishStep::HiddenLink;
    if (!lacks_hard_links(errno))
        throw_errno(errno, destination);

    if ((lacking.rename_flags ? refuse(EINVAL) : rename_without_replacing(temporary.c_str(), destination.c_str())) ==
        0) {
        removal.keep();
        return PublishStep::HiddenRename;
    }
    if (!lacks_rename_flags(errno))
        throw_errno(errno, destination);
    return std::nullopt;
}

} // namespace

void publish_exclusively(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    // The name shows while the bytes are written: the price of never
    // replacing where nothing can be named once complete.
    Descriptor file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
        throw_errno(errno, destination);
    Removal removal(destination);
    // Some file systems report a full volume or a lost server only when the
    // data reach them; fsync hears it while the file can still be removed.
    if (const int error = write_and_close(file, bytes, true))
        throw_errno(error, destination);
    removal.keep();
}

PublishStep publish_file(const std::string& destination, std::span<const std::uint8_t> bytes, Lacking lacking)
{
    refuse_nul(destination);
    if (publish_anonymous(destination, bytes, lacking))
        return PublishStep::AnonymousFile;
    if (const auto step = publish_hidden(destination, bytes, lacking))
        return *step;
    publish_exclusively(destination, bytes);
    return PublishStep::ExclusiveCreate;
}

} // namespace posix

void publish_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    posix::publish_file(destination, bytes, {});
}

void replace_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    refuse_nul(destination);
    std::string temporary;
    Descriptor file(create_hidden_temporary(destination, temporary, 0600));
    if (file.get() < 0)
        throw_errno(errno, destination);
    Removal removal(temporary);
    int error = write_and_close(file, bytes, true);
    if (!error && ::rename(temporary.c_str(), destination.c_str()) != 0)
        error = errno;
    if (error)
        throw_errno(error, destination);
    removal.keep();
}

void bind_missing_std_streams()
{
    // In this order, so that the lowest free descriptor is always the one
    // being bound; dup2 covers a starter that left a gap anyway.
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", (descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        if (null < 0)
            throw_errno(errno, "/dev/null");
        if (null != descriptor) {
            const int duplicated = ::dup2(null, descriptor);
            const int error = errno;
            ::close(null);
            if (duplicated < 0)
                throw_errno(error, "/dev/null");
        }
    }
}

void write_line(StdStream stream, std::string_view text) noexcept
{
    try {
        std::FILE* const file = stream == StdStream::Output ? stdout : stderr;
        const std::string line = one_line(text) + '\n';
        // Whatever the C stream still holds goes first.
        std::fflush(file);
        static_cast<void>(write_all(::fileno(file), std::span(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                               line.size())));
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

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
