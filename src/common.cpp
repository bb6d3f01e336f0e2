/*
 * Shared helpers of the program: home and profile folders, byte-size text, collision-free file
 * names, image metadata, profile key derivation and revealing files in the platform file manager.
 * load_common must run before USERPATH, PROFILEPATH or doc_path on macOS are used, since the
 * exported references point at strings it fills. Names are made free by first_free, which tests
 * the plain path and then numbered variants through exists and an optional taken predicate.
 * get_meta and open_files handle errors themselves; open_files lets only FileManagerUnavailable
 * through.
 */
#include "common.h"

#include "imaging/decode.h"
#include "platform/desktop.h"
#include "profile_passphrase.h"

#include <QFile>
#include <QProcess>

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Empty until load_common fills them; USERPATH and PROFILEPATH below are read-only references to
// these.
QString userpath;
QString profilepath;

// Every character printable ASCII, so that the key text is the same bytes on
// every system.
constexpr bool printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}
// Checked at compile time, so key_iv always hashes a 13-character ASCII phrase.
static_assert(std::string_view(profile_passphrase).size() == 13 && printable_ascii(profile_passphrase),
              "the profile pass phrase must be 13 printable ASCII characters");

std::array<std::uint8_t, 32> sha256(const QByteArray& bytes)
{
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Throws unless OpenSSL reports success and a full 32-byte digest.
    if (EVP_Digest(bytes.constData(), static_cast<std::size_t>(bytes.size()), digest.data(), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 digest failed");
    return digest;
}

template <typename Free, typename Taken>
QString first_free(const QString& path, Free&& numbered, Taken&& taken)
{
    // The plain path is retried before each numbered name, so it wins whenever it is free; the
    // loop runs until some name is free.
    for (std::uint64_t n = 1;; ++n) {
        if (!taken(path))
            return path;
        QString candidate = numbered(n);
        if (!taken(candidate))
            return candidate;
    }
}

// Any directory entry makes a name taken, a dangling link too: a file
// published there would fail, and nothing may be written through the link.
bool exists(const QString& path)
{
    return platform::entry_exists(path.toStdString());
}

void win_explorer(const QStringList& files)
{
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    platform::show_in_file_manager(paths);
}

// Starts the program itself with its arguments, never through a shell.
void run_program(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits without timeout, first for the start and then for the exit; a failure to start throws,
    // and the exit code is not read.
    if (!process.waitForStarted(-1))
        throw std::runtime_error(program.toStdString() + ": " + process.errorString().toStdString());
    process.waitForFinished(-1);
}

void osx_explorer(const QStringList& files)
{
    if (files.isEmpty())
        return;
    // The first file's folder is opened before the script reveals the files, and the script is
    // flushed and closed first so that osascript reads all of it.
    const QString folder = QString::fromStdString(platform::path_folder(files.first().toStdString(),
                                                                        platform::Flavour::Posix));
    const QString script_path = QString::fromStdString(platform::path_join(USERPATH.toStdString(), "w7tmpscript",
                                                                           platform::Flavour::Posix));
    QFile script(script_path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(finder_script(files).toUtf8()) < 0 ||
        !script.flush())
        throw std::runtime_error(script_path.toStdString() + ": " + script.errorString().toStdString());
    script.close();
    run_program(QStringLiteral("open"), {folder});
    run_program(QStringLiteral("osascript"), {script_path});
    QFile::remove(script_path);
}

} // namespace

const QString& USERPATH = userpath;
const QString& PROFILEPATH = profilepath;

void load_common()
{
    userpath = QString::fromStdString(platform::home_folder());
    // On Windows profiles live in the local application data folder, elsewhere in the home folder.
    if constexpr (WIN)
        profilepath = QString::fromStdString(platform::local_app_data());
    else
        profilepath = userpath;
}

QString doc_path()
{
    if constexpr (WIN) {
        try {
            return QString::fromStdString(platform::documents_folder());
        } catch (const std::exception& error) {
            print_line(error.what());
            return {};
        }
    } else if constexpr (MAC) {
        // Built from USERPATH, so load_common must run first; platforms other than Windows and
        // macOS get an empty path.
        return QString::fromStdString(platform::path_join(USERPATH.toStdString(), "Documents"));
    } else {
        return {};
    }
}

void print_line(std::string_view text)
{
    platform::write_line(platform::StdStream::Output, text);
}

void report_escaped(std::string_view where) noexcept
{
    try {
        std::string line(where);
        line += ": ";
        // The inner try rethrows the exception in flight to read its message; the outer one keeps
        // the function noexcept if building the line throws.
        try {
            if (const auto error = std::current_exception())
                std::rethrow_exception(error);
            line += "no exception";
        } catch (const std::exception& error) {
            line += error.what();
        } catch (...) {
            line += "unknown exception";
        }
        platform::write_line(platform::StdStream::Error, line);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

QString tr(const QString& msg)
{
    return msg;
}

std::uint64_t byteIndices(int count, std::uint64_t base)
{
    std::uint64_t value = 1;
    for (int i = 0; i < count; ++i)
        value *= base;
    return value;
}

QString byte_format(std::uint64_t fileSize)
{
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    // Below byteIndices(1) the count is shown whole; otherwise band rises while the size reaches
    // the next power, up to 4, and the quotient gets one decimal, so 1.25 times the band's power
    // shows as "1.2".
    if (fileSize < byteIndices(1))
        return QString::number(fileSize) + QStringLiteral(" Btyes");
    int band = 1;
    while (band < 4 && fileSize >= byteIndices(band + 1))
        ++band;
    // to_chars rounds the exact binary value, so a tie goes to the even digit,
    // and it ignores the locale.
    const double quotient = static_cast<double>(fileSize) / static_cast<double>(byteIndices(band));
    char digits[32];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), quotient, std::chars_format::fixed, 1);
    // to_chars writes no terminator, so the length comes from the returned pointer.
    return QString::fromLatin1(digits, result.ptr - digits) + u' ' + QLatin1String(units[band - 1]);
}

QString get_filename(const QString& filepath, platform::Flavour flavour)
{
    return get_filename(filepath, flavour, [](const QString&) { return false; });
}

QString get_filename(const QString& filepath, platform::Flavour flavour,
                     const std::function<bool(const QString&)>& taken)
{
    // "a.png" becomes "a - 1.png", then "a - 2.png", while the file exists or the caller's taken
    // predicate claims the name.
    const auto [stem, extension] = platform::path_split_extension(filepath.toStdString(), flavour);
    const QString head = QString::fromStdString(stem) + QStringLiteral(" - ");
    const QString tail = QString::fromStdString(extension);
    return first_free(
        filepath, [&](std::uint64_t n) { return head + QString::number(n) + tail; },
        [&](const QString& candidate) { return exists(candidate) || taken(candidate); });
}

QString get_filepath(const QString& path)
{
    // The number goes at the very end: "out" becomes "out - 1".
    return first_free(
        path, [&](std::uint64_t n) { return path + QStringLiteral(" - ") + QString::number(n); }, exists);
}

QString valid_filename(const QString& filepath)
{
    static const QString removed = QStringLiteral("/:*?<>|\"'\\");
    QString result;
    result.reserve(filepath.size());
    for (const QChar c : filepath)
        if (c.unicode() > 31 && !removed.contains(c))
            result += c;
    return result;
}

ImageMeta get_meta(const QString& filepath)
{
    ImageMeta meta;
    try {
        const std::string given = filepath.toStdString();
        // Fields are filled in the order filepath, resolution, size, so an exception keeps those
        // set before it; a file no probe accepts gives an empty record.
        const std::string canonical = platform::canonical_path(given);
        const auto size = imaging::probe_size(canonical);
        if (!size)
            return meta;
        meta.filepath = QString::fromStdString(canonical);
        meta.resolution = QSize(static_cast<int>(size.value().width), static_cast<int>(size.value().height));
        meta.size = platform::file_size(given);
    } catch (const std::exception&) {
        // Whatever was read so far is the answer; get_meta reports nothing.
    }
    return meta;
}

std::pair<ProfileKey, ProfileIv> key_iv(int pid, int plat)
{
    // The key hashes the decimal pid, then plat, then the phrase, so pid 12 and plat 3 hash "123"
    // plus the phrase; the IV is the leading bytes of the hash of that text with its characters
    // reversed.
    const QString text = QString::number(pid) + QString::number(plat) + QLatin1String(profile_passphrase);
    std::u32string characters = text.toStdU32String();
    std::reverse(characters.begin(), characters.end());
    const QString reversed = QString::fromStdU32String(characters);

    const ProfileKey key = sha256(text.toUtf8());
    const auto reversed_digest = sha256(reversed.toUtf8());
    ProfileIv iv{};
    std::copy_n(reversed_digest.begin(), iv.size(), iv.begin());
    return {key, iv};
}

QString finder_script(const QStringList& files)
{
    QString script;
    QStringList names;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // "/Users/a/b.png" becomes "Users:a:b.png" and is bound as txt0; the last line reveals
        // {txt0,txt1,...} in Finder.
        QString finder = files[i].mid(1);
        finder.replace(u'/', u':');
        // Escaped so that no path can leave its string literal.
        finder.replace(u'\\', QStringLiteral("\\\\"));
        finder.replace(u'"', QStringLiteral("\\\""));
        const QString name = QStringLiteral("txt") + QString::number(i);
        script += QStringLiteral("set ") + name + QStringLiteral(" to alias \"") + finder + QStringLiteral("\"\n");
        names << name;
    }
    return script + QStringLiteral("tell application \"Finder\" to reveal {") + names.join(u',') + u'}';
}

void open_files(const QStringList& files)
{
    try {
        if constexpr (WIN)
            win_explorer(files);
        else if constexpr (MAC)
            osx_explorer(files);
    } catch (const platform::FileManagerUnavailable&) {
        // An unavailable file manager reaches the caller; any other failure is only printed, and
        // platforms other than Windows and macOS do nothing.
        throw;
    } catch (const std::exception& error) {
        print_line(std::string("ERR - select files failed: ") + error.what());
    } catch (...) {
        print_line("ERR - select files failed: unknown error");
    }
}
