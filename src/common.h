#pragma once
// Platform constants, the user's folders and the small utilities that the
// products, the profile and the widgets share.

#include "platform/platform.h"

#include <QFontMetrics>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

// Fixed in every build, so that a profile written on one system reads on
// another; nothing tests which system actually runs.
inline constexpr bool WIN = true;
inline constexpr bool MAC = false;
inline constexpr bool PACKAGE = true;

// The user's home folder and the local application-data folder, as the
// environment gives them. Empty until load_common() has run.
extern const QString& USERPATH;
extern const QString& PROFILEPATH;

// Sets USERPATH, then PROFILEPATH. Start-up calls it once, before anything
// else. Throws std::runtime_error naming LOCALAPPDATA when that folder cannot
// be had.
void load_common();

// The Documents folder, looked up anew at every call; "" (after one line on
// standard output) when it cannot be found.
QString doc_path();

// Writes `text` and a line feed on standard output as one write.
void print_line(std::string_view text);

// Writes one line on standard error for the exception being handled: call it
// in the catch block of a slot, an event handler or a thread body, since an
// exception leaving one of those would end the process.
void report_escaped(std::string_view where) noexcept;

// The translation hook for texts built in code. Inside a QObject subclass
// QObject::tr hides it: call it as ::tr there.
QString tr(const QString& msg);

// The advance width of a widget's whole text and the height of its font.
template <typename Control>
    requires requires(const Control& ctl) {
        ctl.font();
        ctl.text();
    }
QSize FONTMCS(const Control& ctl)
{
    const QFontMetrics metrics(ctl.font());
    return {metrics.horizontalAdvance(ctl.text()), metrics.height()};
}

// `base` multiplied `count` times onto 1.
std::uint64_t byteIndices(int count, std::uint64_t base = 1024);

// A byte count as "123 Btyes", "1.2 KB", "3.4 MB", "5.6 GB" or "7.8 TB".
QString byte_format(std::uint64_t fileSize);

// The path itself when nothing is there, else the first free variant with
// " - " and a number from 1 before its extension (get_filename) or at its very
// end (get_filepath). The flavour chooses which separators end a folder name.
QString get_filename(const QString& filepath, platform::Flavour flavour = platform::native);
// The same walk, where a candidate for which `taken` holds counts as existing.
QString get_filename(const QString& filepath, platform::Flavour flavour,
                     const std::function<bool(const QString&)>& taken);
QString get_filepath(const QString& path);

// `filepath` without control characters and without / : * ? < > | " ' and \.
QString valid_filename(const QString& filepath);

// What get_meta learnt of an image file. The fields are filled in this order
// and reading stops at the first failure, so a file that cannot be opened as
// an image gives an empty record and one whose size cannot be read lacks `size`.
struct ImageMeta {
    std::optional<QString> filepath; // canonical: absolute, links resolved, letter case as stored
    std::optional<QSize> resolution; // pixels as stored; an ICO file's largest image
    std::optional<std::uint64_t> size; // bytes, at the path given
};

// Reads an image's metadata: its header only for PNG and JPEG (so adding many
// photos stays quick), the chosen image for ICO. Never throws, writes nothing.
ImageMeta get_meta(const QString& filepath);

// Shows the files selected in a file-manager window of the first file's
// folder; the others are picked by name in that folder. An empty list does
// nothing. Every failure is one line on standard output, except
// platform::FileManagerUnavailable, a fault of the process that the caller
// gets.
void open_files(const QStringList& files);

// The Finder script that reveals the files: one "set txtN to alias ..." line
// per file (its path without the leading "/", with ":" for "/", as an
// AppleScript string literal), then the reveal line.
QString finder_script(const QStringList& files);

// AES-256 key and IV of the profile cipher for a product number and a
// platform code.
using ProfileKey = std::array<std::uint8_t, 32>;
using ProfileIv = std::array<std::uint8_t, 16>;
std::pair<ProfileKey, ProfileIv> key_iv(int pid, int plat);
