#pragma once
// The operating-system services that the rest of the program uses. Everything
// that differs between Windows and POSIX systems lives behind this header:
// nothing outside src/platform tests which system it runs on.
//
// Texts are UTF-8 std::string on every system; the Windows half converts to
// and from UTF-16 at its edge. Failures are thrown as std::system_error or
// std::runtime_error whose what() is the system's own description, unless a
// function says otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------
// Path rules. The text functions come in two flavours so that the Windows rules
// can be unit-tested anywhere; `native` is the flavour of the running build.

enum class Flavour { Windows, Posix };

#ifdef _WIN32
inline constexpr Flavour native = Flavour::Windows;
#else
inline constexpr Flavour native = Flavour::Posix;
#endif

// Joins two parts with one separator, unless the first is empty, already ends
// with a separator or (Windows) is a bare drive such as "C:".
std::string path_join(std::string_view first, std::string_view second, Flavour flavour = native);

// Lexical normalisation: separators unified and collapsed (the two leading
// separators of a Windows network path stay), "." dropped, ".." removes the
// component before it (never above the root), trailing separators dropped.
// Nothing is looked up on disk; letter case and relativeness are kept. The
// empty path gives ".".
std::string path_normalise(std::string_view path, Flavour flavour = native);

// The folder part: everything before the last separator, with a root keeping
// its separator ("C:/a.png" gives "C:/", "/a.png" gives "/").
std::string path_folder(std::string_view path, Flavour flavour = native);

// The file-name part: everything after the last separator (and, on Windows,
// after a drive prefix).
std::string path_file_name(std::string_view path, Flavour flavour = native);

// Splits a path at its extension: the text from the last "." of the last
// component, provided some character other than "." stands before that dot
// in the component. So ".png" and "..png" have no extension and "name." has
// ".". Returns {stem, extension}; stem + extension is the path.
struct StemExtension {
    std::string stem;
    std::string extension;
};
StemExtension path_split_extension(std::string_view path, Flavour flavour = native);

// The path made absolute against the current folder and normalised
// lexically; links and short names are not resolved.
std::string path_absolute(std::string_view path);

// A proper file URL of the absolute folder, percent-encoded, that the
// desktop's URL handler opens as that folder, whatever characters its name
// holds: D:\Bilder #1 gives "file:///D:/Bilder%20%231" (the drive letter and
// its colon kept), \\server\share gives "file://server/share", /home/x gives
// "file:///home/x". A relative folder is taken against the current folder
// when the flavour is the running system's.
std::string folder_url(std::string_view folder, Flavour flavour = native);

// "'<path>'", the context that errors about a path carry; a NUL inside is
// shown as \0, since an error's what() ends at the first NUL.
std::string quoted_path(std::string_view path);

// The text as one line: each line break (CR or LF) inside it becomes a blank,
// so that a report naming a path with a line break stays one line.
std::string one_line(std::string_view text);

// ---------------------------------------------------------------------------
// Environment. The program reads the Windows variables; on other systems a
// variable that is absent is supplied from its native equivalent
// (USERPROFILE from HOME; LOCALAPPDATA from XDG_DATA_HOME, else
// HOME/.local/share). A variable that is set always wins.

std::optional<std::string> environment(const char* name);

// The user's home folder: USERPROFILE when present (even when empty), else
// HOMEDRIVE joined with HOMEPATH when HOMEPATH is present, else "~".
std::string home_folder();

// The local application-data folder (LOCALAPPDATA). Throws std::runtime_error
// naming the variable when it cannot be had.
std::string local_app_data();

// ---------------------------------------------------------------------------
// File system. None of the queries throws: a path that cannot be examined is
// treated as absent. A path holding a NUL character names no file on any
// system: the queries find nothing there and the other functions refuse it,
// rather than act on the name cut short at the NUL.

bool exists(const std::string& path);          // anything is there, links followed
bool entry_exists(const std::string& path);    // a directory entry, even a dangling link
bool is_regular_file(const std::string& path); // links followed
std::optional<std::uint64_t> file_size(const std::string& path);

// Creates the folder and every missing parent. Throws on failure.
void make_folders(const std::string& path);

// The file's final path as the system resolves it for an open handle:
// absolute, links resolved, letter case as stored. Throws on failure.
std::string canonical_path(const std::string& path);

// A regular file open for reading. The open never waits and the file's kind
// is asked of the opened file, so nothing that stands at the path (a named
// pipe without a writer, a device that never ends) can hold or flood a
// reader, not even when it is swapped in after a check. Throws
// std::system_error ("Is a directory" for a folder) or, for anything else
// that is no regular file, std::runtime_error "'<path>': not a regular file".
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when the file was opened.
    std::uint64_t size() const { return size_; }
    // Up to `buffer.size()` bytes from where the last read ended; fewer only
    // at the end of the file, 0 there. Throws std::system_error.
    std::size_t read(std::span<std::uint8_t> buffer);

private:
    std::string path_;
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// Writes `bytes` unseen and makes them appear at `destination` only when they
// are complete, never replacing anything that stands there (even something
// that appeared meanwhile). A failure leaves nothing behind. Throws on failure.
void publish_file(const std::string& destination, std::span<const std::uint8_t> bytes);

// Replaces `destination` with `bytes` atomically: readers see the old file or
// the new one, never a part. Throws on failure.
void replace_file(const std::string& destination, std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Process.

// Binds each standard stream that the process was started without (input,
// output, error) to the null device, input for reading and the other two for
// writing, so that writes to it succeed and go nowhere. Call it before
// anything opens a file: on POSIX systems the next file opened would
// otherwise take the free descriptor 0, 1 or 2, and lines meant for standard
// output would land in it (a display connection, a file being read). Streams
// that the starter provided stay as they are.
void bind_missing_std_streams();

// Writes one_line(text) and a line feed on standard output or standard error
// with a single write, so that lines of concurrent threads never interleave.
// Never throws; a line that cannot be written is lost.
enum class StdStream { Output, Error };
void write_line(StdStream stream, std::string_view text) noexcept;

// The number of processors this process may run on (its affinity, not the
// machine's count), at least 1.
unsigned available_processors();

// Asks the system to back a large block of memory with large pages where it
// can, to save page faults. A hint: refusal changes nothing.
void advise_large_pages(void* memory, std::size_t bytes);

} // namespace platform
