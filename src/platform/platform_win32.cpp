// Windows half of the platform layer: Win32 only, so that it builds with
// MinGW and runs under Wine as well as on Windows.
#include "platform/platform_win32.h"

#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace platform {
namespace win32 {
namespace {

// Error category whose messages come from FormatMessageW. throw_hresult also uses it, so HRESULTs
// are described the same way.
class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override
    {
        wchar_t* buffer = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // through the argument, hence the pointer-to-pointer cast. LocalFree must release it.
        // Language 0 lets the system choose.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        // The returned length excludes the terminator. On failure it is 0 and buffer stays null,
        // so text ends up empty.
        std::wstring text(buffer ? buffer : L"", length);
        if (buffer)
            LocalFree(buffer);
        // Trailing CR, LF and spaces are trimmed so that the message follows the context on one
        // line.
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
            text.pop_back();
        // A code the system cannot describe is shown in hex, e.g. 1234 gives "error 0x000004D2".
        if (text.empty()) {
            char fallback[32];
            std::snprintf(fallback, sizeof fallback, "error 0x%08lX", static_cast<unsigned long>(code));
            return fallback;
        }
        return narrow(text);
    }
};

} // namespace

// Two passes: a call with no output learns the UTF-16 length, and a second call fills the string.
// Empty input returns early, because a zero-length call would report 0, which reads as failure.
std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    // The API counts in int, so longer text is refused rather than cut short by the cast.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw_error(ERROR_BUFFER_OVERFLOW, "text conversion");
    const int size = static_cast<int>(text.size());
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here instead of being replaced, so it ends
    // in a throw.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        throw_last_error(quoted_path(text));
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length);
    return result;
}

std::wstring wide_path(std::string_view path)
{
    // A string_view may hold NUL, but Win32 reads c_str() only up to it: "a.txt\0.exe" would name
    // "a.txt".
    if (path.find('\0') != std::string_view::npos)
        throw_error(ERROR_INVALID_NAME, quoted_path(path));
    return widen(path);
}

// Same two-pass pattern as widen, but failure gives an empty string instead of a throw. That lets
// Win32Category::message use it while building an error.
std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    // The count is bounded at INT_MAX/4 units. Each UTF-16 unit becomes at most three UTF-8 bytes,
    // so the result length fits in an int.
    const int size = static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max() / 4));
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

const std::error_category& category()
{
    // A function-local static is built once and keeps one address. Error categories compare by
    // address, so every error here matches category().
    static const Win32Category instance;
    return instance;
}

void throw_error(unsigned long error, const std::string& context)
{
    throw std::system_error(static_cast<int>(error), category(), context);
}

void throw_last_error(const std::string& context)
{
    // GetLastError is read inside the call. Callers call it directly after the failing API, before
    // other calls can overwrite the value.
    throw_error(GetLastError(), context);
}

void throw_hresult(long result, const std::string& context)
{
    throw std::system_error(static_cast<int>(result), category(), context);
}

// The UNC prefix is tested first because the plain long prefix is also its start.
// L"\\\\?\\UNC\\srv\\share\\a" gives "\\\\srv\\share\\a", and L"\\\\?\\C:\\x" gives "C:\\x".
std::string without_long_prefix(std::wstring_view path)
{
    constexpr std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view long_prefix = L"\\\\?\\";
    if (path.starts_with(unc_prefix))
        return "\\\\" + narrow(path.substr(unc_prefix.size()));
    if (path.starts_with(long_prefix))
        return narrow(path.substr(long_prefix.size()));
    return narrow(path);
}

} // namespace win32

using win32::narrow;
using win32::wide_path;
using win32::widen;

namespace {

// A kernel handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Both INVALID_HANDLE_VALUE (what CreateFileW returns on failure) and null count as no handle,
    // so the destructor closes neither.
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // Hands the handle to the caller. The destructor then sees INVALID_HANDLE_VALUE and leaves it
    // open.
    HANDLE release()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE handle_;
};

// Opens anything, file or folder, for no data access, following links.
HANDLE open_for_query(const std::wstring& path)
{
    // Access 0 and full sharing let files already opened by others be queried.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder open at all.
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct FileInfo {
    DWORD attributes;
    std::uint64_t size;
};

// What is at the path, links followed; nothing when it cannot be examined.
std::optional<FileInfo> examine(const std::string& path)
{
    // An empty path, or text that cannot become a wide path (bad UTF-8 or an embedded NUL), counts
    // as nothing there.
    if (path.empty())
        return std::nullopt;
    std::wstring wide;
    try {
        wide = wide_path(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    Handle file(open_for_query(wide));
    if (file.valid()) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file.get(), &info))
            return std::nullopt;
        // The size is joined from two 32-bit halves: high 1 and low 16 give 4294967312.
        return FileInfo{info.dwFileAttributes, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow};
    }
    // A file that the system holds open without sharing (such as the page
    // file) refuses even a handle without access; its directory entry still
    // answers, unless it is a link whose target would be the answer.
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
        return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A reparse point's own attributes would describe the link, not its target, so the entry is
    // treated as unexaminable.
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return FileInfo{data.dwFileAttributes, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow};
}

bool is_folder(const std::string& path)
{
    const auto info = examine(path);
    return info && (info->attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// WriteFile counts in DWORD, so the bytes go in 1 GiB chunks: 3 GiB plus 5 bytes takes four calls.
// A call that succeeds with 0 bytes would loop forever, so it is turned into ERROR_WRITE_FAULT.
void write_all(HANDLE file, std::span<const std::uint8_t> bytes, const std::string& destination)
{
    constexpr std::size_t chunk = std::size_t{1} << 30;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto wanted = static_cast<DWORD>(std::min(chunk, bytes.size() - done));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, wanted, &written, nullptr))
            win32::throw_last_error(quoted_path(destination));
        if (written == 0)
            win32::throw_error(ERROR_WRITE_FAULT, quoted_path(destination));
        done += written;
    }
}

// A hidden file beside the destination that holds the bytes until they are
// complete. Removed on destruction unless it was moved into place.
class Temporary {
public:
    // Names the file "." + destination name + "." + process id + "-" + mixed counter ".tmp" in the
    // destination's own folder, so the final move is a rename on one volume. CREATE_NEW refuses a
    // name already taken, and sharing 0 keeps others out while it is written.
    explicit Temporary(const std::string& destination)
        : destination_(destination), wide_destination_(wide_path(destination))
    {
        // Shared by every Temporary in the process. fetch_add is atomic, so two threads never draw
        // the same value.
        static std::atomic<unsigned> counter{0};
        const std::string folder = path_folder(destination, Flavour::Windows);
        const std::string name = path_file_name(destination, Flavour::Windows);
        for (int attempt = 0;; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%lx-%x.tmp", GetCurrentProcessId(),
                          counter.fetch_add(1) ^ static_cast<unsigned>(GetTickCount64()));
            path_ = widen(path_join(folder, "." + name + suffix, Flavour::Windows));
            file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                                nullptr);
            if (file_ != INVALID_HANDLE_VALUE)
                return;
            const DWORD error = GetLastError();
            // Only a name clash retries, and only up to attempt 100, giving 101 tries in all. Any
            // other error, or the last clash, throws naming the destination.
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)
                win32::throw_error(error, quoted_path(destination));
        }
    }
    ~Temporary()
    {
        // The handle has to close before DeleteFileW, since it was opened without sharing and
        // deletion would be refused while it is open.
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
        if (!moved_)
            DeleteFileW(path_.c_str());
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Call at most once, after construction: it ends by closing the handle. Clearing
    // FILE_ATTRIBUTE_HIDDEN before the close keeps the published file from being hidden.
    void write(std::span<const std::uint8_t> bytes, bool durable)
    {
        write_all(file_, bytes, destination_);
        if (durable && !FlushFileBuffers(file_))
            win32::throw_last_error(quoted_path(destination_));
        // The attributes travel with the file when it is moved into place.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(file_, FileBasicInfo, &basic, sizeof basic))
            win32::throw_last_error(quoted_path(destination_));
        // file_ is cleared before CloseHandle, so the destructor cannot close it a second time
        // even when this close fails and throws.
        const HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(file))
            win32::throw_last_error(quoted_path(destination_));
    }

    void move_into_place(DWORD flags)
    {
        if (!MoveFileExW(path_.c_str(), wide_destination_.c_str(), flags))
            win32::throw_last_error(quoted_path(destination_));
        // Set only after a successful move, so a failed move still lets the destructor delete the
        // temporary.
        moved_ = true;
    }

private:
    std::string destination_;
    std::wstring wide_destination_;
    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool moved_ = false;
};

bool usable(std::intptr_t handle)
{
    // The C runtime marks a standard descriptor that has no stream as -2.
    return handle != 0 && handle != -1 && handle != -2;
}

// Points a standard C stream at its standard descriptor. Reopening it is not
// enough: a stream that started without a descriptor cannot be reopened with
// every runtime (Wine's refuses).
void attach(std::FILE* stream, int descriptor, const char* mode)
{
#ifdef _UCRT
    // With the Universal CRT the stream is reopened on the null device, unless it already uses the
    // wanted descriptor.
    if (_fileno(stream) != descriptor && !std::freopen("NUL:", mode, stream))
        throw std::system_error(errno, std::generic_category(), "'NUL:'");
#else
    static_cast<void>(mode);
    // Other runtimes get the stream's descriptor field set directly. mode is not needed there.
    stream->_file = descriptor;
#endif
    // Drops error and end-of-file flags the stream may have gathered while it had no descriptor.
    std::clearerr(stream);
}

// Binds one standard stream that the process lacks to the null device: its
// descriptor (0, 1 or 2), the C stream and the Win32 handle.
void bind_to_null_device(std::FILE* stream, int descriptor, DWORD which, int flags, const char* mode)
{
    const int current = _fileno(stream);
    // A stream is missing when it has no descriptor, or when its descriptor has no usable OS
    // handle behind it.
    if (current < 0 || !usable(_get_osfhandle(current))) {
        const int null = _open("NUL:", flags);
        if (null < 0)
            throw std::system_error(errno, std::generic_category(), "'NUL:'");
        // When the freshly opened NUL: already landed on the wanted descriptor, no duplication is
        // needed.
        if (null != descriptor) {
            const int duplicated = _dup2(null, descriptor);
            // errno is saved because _close may overwrite it before the throw. _dup2 returns 0 on
            // success.
            const int error = errno;
            _close(null);
            if (duplicated != 0)
                throw std::system_error(error, std::generic_category(), "'NUL:'");
        }
        attach(stream, descriptor, mode);
    }
    // Code that writes through the Win32 handle should reach the same place.
    if (!usable(reinterpret_cast<std::intptr_t>(GetStdHandle(which))))
        SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

} // namespace

std::string path_absolute(std::string_view path)
{
    std::wstring wide;
    try {
        // An empty path resolves as "."; a path that cannot be widened falls back to normalising
        // the text as given.
        wide = path.empty() ? std::wstring(L".") : wide_path(path);
    } catch (const std::system_error&) {
        return path_normalise(path, Flavour::Windows);
    }
    std::wstring result(MAX_PATH, L'\0');
    // GetFullPathNameW returns the needed size, terminator included, when the buffer is too small,
    // and the length without it on success. If 300 characters are needed, 260 gives 301, the
    // buffer grows, and the next call returns 300.
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
        if (length == 0)
            return path_normalise(path, Flavour::Windows);
        if (length < result.size()) {
            result.resize(length);
            return path_normalise(narrow(result), Flavour::Windows);
        }
        result.resize(length);
    }
}

std::optional<std::string> environment(const char* name)
{
    const std::wstring wide_name = widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // A return of 0 means either no variable or an empty value. The last error, reset first,
        // tells them apart: only ERROR_ENVVAR_NOT_FOUND gives nullopt.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length);
    }
}

bool exists(const std::string& path)
{
    return examine(path).has_value();
}

bool entry_exists(const std::string& path)
{
    // The attributes of a link are its own, so a dangling one answers too.
    try {
        return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (const std::system_error&) {
        return false;
    }
}

bool is_regular_file(const std::string& path)
{
    const auto info = examine(path);
    // Anything examine can see that is not a folder counts, with links already followed.
    return info && !(info->attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::uint64_t> file_size(const std::string& path)
{
    if (const auto info = examine(path))
        return info->size;
    return std::nullopt;
}

// Normalises first, then works upward only on ERROR_PATH_NOT_FOUND. For C:\a\b\c with only C:\a
// present, creating c fails, make_folders(C:\a\b) creates b, then c is retried. The
// parent-equals-folder test stops the recursion at a root.
void make_folders(const std::string& path)
{
    const std::string folder = path_normalise(path, Flavour::Windows);
    if (is_folder(folder))
        return;
    const std::wstring wide = wide_path(folder);
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return;
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
        const std::string parent = path_folder(folder, Flavour::Windows);
        if (!parent.empty() && parent != folder) {
            make_folders(parent);
            if (CreateDirectoryW(wide.c_str(), nullptr))
                return;
            error = GetLastError();
        }
    }
    // Someone else may have made it meanwhile.
    if (error == ERROR_ALREADY_EXISTS && is_folder(folder))
        return;
    win32::throw_error(error, quoted_path(path));
}

std::string canonical_path(const std::string& path)
{
    // The path is opened, so links are followed and the result names the final target.
    Handle file(open_for_query(wide_path(path)));
    if (!file.valid())
        win32::throw_last_error(quoted_path(path));
    std::wstring result(MAX_PATH, L'\0');
    // GetFinalPathNameByHandleW follows the same size protocol as GetFullPathNameW: a too-small
    // buffer gets the needed size, terminator included, and the call is repeated.
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(file.get(), result.data(), static_cast<DWORD>(result.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            win32::throw_last_error(quoted_path(path));
        if (length < result.size()) {
            result.resize(length);
            break;
        }
        result.resize(length);
    }
    return win32::without_long_prefix(result);
}

// The Handle closes the file on every throw below. Ownership passes to handle_ only after all
// checks pass, so a constructed InputFile always holds an open disk file.
InputFile::InputFile(const std::string& path) : path_(path)
{
    // Folders open too, so that they are told apart from other refusals.
    Handle file(CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        win32::throw_last_error(quoted_path(path));
    // Pipes, consoles and other non-disk handles are refused before any size is asked for.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        throw std::runtime_error(quoted_path(path) + ": not a regular file");
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info))
        win32::throw_last_error(quoted_path(path));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        throw std::system_error(EISDIR, std::generic_category(), quoted_path(path));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size))
        win32::throw_last_error(quoted_path(path));
    // The size at open time only; read still returns whatever is there.
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

InputFile::~InputFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Fills the buffer until it is full or the file ends, in 1 GiB pieces because ReadFile counts in
// DWORD. A short count means end of file; 0 means nothing was left.
std::size_t InputFile::read(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, std::size_t{1} << 30));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data() + done, wanted, &got, nullptr))
            win32::throw_last_error(quoted_path(path_));
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void publish_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    // No flush is made: this path guards against overwriting, not against losing power.
    Temporary temporary(destination);
    temporary.write(bytes, false);
    // Without the replace flag the move fails when anything stands at the
    // destination, even something that appeared while the bytes were written.
    temporary.move_into_place(0);
}

// Flushes the data, then moves with replace and write-through, so whatever stands at the
// destination is replaced and the move is written before it returns.
void replace_file(const std::string& destination, std::span<const std::uint8_t> bytes)
{
    Temporary temporary(destination);
    temporary.write(bytes, true);
    temporary.move_into_place(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

unsigned available_processors()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Counts the processors in the affinity mask. process &= process - 1 clears the lowest set bit
    // each turn, so 0b1011 takes three turns. If the call fails or the mask is empty, the active
    // processors of all groups are counted instead, with 1 as the lowest answer.
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    return std::max(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS), DWORD(1));
}

void advise_large_pages(void*, std::size_t)
{
    // Large pages on Windows need a privilege that users do not have.
}

// Each standard stream is checked on its own. Ones that already have a working descriptor and
// handle are left alone.
void bind_missing_std_streams()
{
    bind_to_null_device(stdin, 0, STD_INPUT_HANDLE, _O_RDONLY, "r");
    bind_to_null_device(stdout, 1, STD_OUTPUT_HANDLE, _O_WRONLY, "w");
    bind_to_null_device(stderr, 2, STD_ERROR_HANDLE, _O_WRONLY, "w");
}

// Never throws. The stream's buffer is flushed first so that earlier output keeps its order. The
// line then goes straight to the descriptor with _write, repeating after partial writes, and stops
// silently on an error or a 0-byte write. Anything other than Output goes to stderr.
void write_line(StdStream stream, std::string_view text) noexcept
{
    try {
        std::FILE* const file = stream == StdStream::Output ? stdout : stderr;
        const std::string line = one_line(text) + '\n';
        // Whatever the C stream still holds goes first.
        std::fflush(file);
        const int descriptor = _fileno(file);
        std::size_t done = 0;
        while (done < line.size()) {
            const int written = _write(descriptor, line.data() + done, static_cast<unsigned>(line.size() - done));
            if (written <= 0)
                return;
            done += static_cast<std::size_t>(written);
        }
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

} // namespace platform
