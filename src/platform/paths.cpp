// What both halves share: the path rules as pure text functions, in both
// flavours, so that the Windows rules are tested on every system; the
// folders taken from the (Windows) environment variables; the text of a
// one-line report.
#include "platform/platform.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {

bool is_separator(char c, Flavour flavour)
{
    return c == '/' || (flavour == Flavour::Windows && c == '\\');
}

char separator(Flavour flavour)
{
    return flavour == Flavour::Windows ? '\\' : '/';
}

bool is_drive_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits a Windows path (with backslashes only) into its drive ("C:" or
// "\\server\share") and the rest, the way Windows itself reads it.
std::pair<std::string_view, std::string_view> split_drive(std::string_view p)
{
    // A network path starts with exactly two backslashes; three or more make no server, and the
    // path then has no drive. For example, "\\srv\sh\a" gives the drive "\\srv\sh" and the rest
    // "\a".
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\' && (p.size() == 2 || p[2] != '\\')) {
        const auto server_end = p.find('\\', 2);
        // With no backslash after the server name there is no share, so the whole text is treated
        // as the rest with an empty drive.
        if (server_end == std::string_view::npos)
            return {p.substr(0, 0), p};
        const auto share_end = p.find('\\', server_end + 1);
        // A backslash right after the server's separator means an empty share name, so there is no
        // drive.
        if (share_end == server_end + 1)
            return {p.substr(0, 0), p};
        // The share runs to the end when no backslash follows it, so "\\srv\sh" is all drive and
        // has an empty rest.
        const auto end = share_end == std::string_view::npos ? p.size() : share_end;
        return {p.substr(0, end), p.substr(end)};
    }
    if (p.size() >= 2 && p[1] == ':' && is_drive_letter(p[0]))
        return {p.substr(0, 2), p.substr(2)};
    return {p.substr(0, 0), p};
}

// Every byte but the unreserved characters of a URL and "/" as %XX.
std::string percent_encoded(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // Writes the high nibble, then the low one: a blank (0x20) becomes "%20".
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

std::size_t last_separator(std::string_view path, Flavour flavour)
{
    // Counting down with `i-- > 0` visits size-1 through 0, and an empty path never wraps below
    // zero.
    for (std::size_t i = path.size(); i-- > 0;)
        if (is_separator(path[i], flavour))
            return i;
    return std::string_view::npos;
}

std::string normalise_windows(std::string_view input)
{
    // The parts below are views into this copy, so it must outlive them up to the return.
    std::string path(input);
    for (char& c : path)
        if (c == '/')
            c = '\\';
    const auto [drive, rest_view] = split_drive(path);
    std::string prefix(drive);
    std::string_view rest = rest_view;
    bool rooted = false;
    // A separator after the drive makes the path rooted. It is written once into the prefix, and
    // any repeats are skipped.
    if (!rest.empty() && rest.front() == '\\') {
        prefix += '\\';
        rooted = true;
        while (!rest.empty() && rest.front() == '\\')
            rest.remove_prefix(1);
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Using `<=` runs the loop once more for the text after the last separator. That pass is an
    // empty part when the path ends with a separator, and the part is dropped.
    while (start <= rest.size()) {
        auto end = rest.find('\\', start);
        if (end == std::string_view::npos)
            end = rest.size();
        const auto part = rest.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // ".." cancels a real name before it. With nothing to cancel it is kept in a relative
            // path but dropped at a root, so "a\..\..\b" gives "..\b" and "\..\b" gives "\b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!(parts.empty() && rooted))
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result = prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            result += '\\';
        result += parts[i];
    }
    // A drive with no parts stays as it is ("C:" gives "C:"). Only an entirely empty result
    // becomes ".".
    return result.empty() ? std::string(".") : result;
}

std::string normalise_posix(std::string_view path)
{
    if (path.empty())
        return ".";
    int leading = 0;
    if (path.front() == '/')
        leading = (path.size() >= 2 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? 2 : 1;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part != ".." || (leading == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..")) {
            parts.push_back(part);
        } else if (!parts.empty()) {
            parts.pop_back();
        }
        start = end + 1;
    }
    std::string result(static_cast<std::size_t>(leading), '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            result += '/';
        result += parts[i];
    }
    return result.empty() ? std::string(".") : result;
}

} // namespace

std::string path_join(std::string_view first, std::string_view second, Flavour flavour)
{
    if (first.empty())
        return std::string(second);
    std::string result(first);
    // A bare drive gets no separator, so "C:" joined with "x" gives the drive-relative "C:x".
    const bool bare_drive = flavour == Flavour::Windows && first.size() == 2 && first[1] == ':' &&
                            is_drive_letter(first[0]);
    if (!is_separator(first.back(), flavour) && !bare_drive)
        result += separator(flavour);
    result += second;
    return result;
}

std::string path_normalise(std::string_view path, Flavour flavour)
{
    return flavour == Flavour::Windows ? normalise_windows(path) : normalise_posix(path);
}

std::string path_folder(std::string_view path, Flavour flavour)
{
    std::string_view drive;
    std::string_view rest = path;
    if (flavour == Flavour::Windows) {
        // split_drive only knows backslashes, so it reads a converted copy. The drive is then cut
        // from the original text, which keeps the caller's separators.
        std::string unified(path);
        for (char& c : unified)
            if (c == '/')
                c = '\\';
        drive = path.substr(0, split_drive(unified).first.size());
        rest = path.substr(drive.size());
    }
    const auto sep = last_separator(rest, flavour);
    // With no separator after the drive, the folder is the drive alone: "C:a.png" gives "C:", and
    // "a.png" gives "".
    if (sep == std::string_view::npos)
        return std::string(drive);
    std::string_view head = rest.substr(0, sep + 1);
    std::size_t keep = head.size();
    // Trailing separators are trimmed off the folder. A head made only of separators (a root) is
    // left whole, so "/a.png" keeps "/" while "a//b" gives "a".
    while (keep > 0 && is_separator(head[keep - 1], flavour))
        --keep;
    if (keep > 0)
        head = head.substr(0, keep);
    return std::string(drive) + std::string(head);
}

std::string path_file_name(std::string_view path, Flavour flavour)
{
    // Only a drive letter prefix is stripped here, not a network server and share.
    if (flavour == Flavour::Windows && path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0]))
        path.remove_prefix(2);
    const auto sep = last_separator(path, flavour);
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

StemExtension path_split_extension(std::string_view path, Flavour flavour)
{
    const auto sep = last_separator(path, flavour);
    const std::size_t name_start = sep == std::string_view::npos ? 0 : sep + 1;
    const auto dot = path.rfind('.');
    // The dot must lie after the start of the last component, so a dot in a folder name never
    // counts. For "dir/.x.png" the name starts at 4 and the dot is at 6; the 'x' at 5 qualifies,
    // giving ".png".
    if (dot != std::string_view::npos && dot > name_start) {
        for (auto i = name_start; i < dot; ++i)
            if (path[i] != '.')
                return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
    }
    return {std::string(path), {}};
}

std::string folder_url(std::string_view folder, Flavour flavour)
{
    // Only the running system's flavour can be made absolute against the current folder. The other
    // flavour is just normalised.
    std::string absolute = flavour == native ? path_absolute(folder) : path_normalise(folder, flavour);
    if (flavour == Flavour::Posix)
        return "file://" + percent_encoded(absolute);
    for (char& c : absolute)
        if (c == '\\')
            c = '/';
    // A network path's server becomes the URL's host.
    if (absolute.starts_with("//"))
        return "file://" + percent_encoded(std::string_view(absolute).substr(2));
    // The drive letter and colon are copied unencoded, since the colon would otherwise become
    // "%3A".
    if (absolute.size() >= 2 && absolute[1] == ':' && is_drive_letter(absolute[0]))
        return "file:///" + absolute.substr(0, 2) + percent_encoded(std::string_view(absolute).substr(2));
    return "file:///" + percent_encoded(absolute);
}

std::string quoted_path(std::string_view path)
{
    std::string text = "'";
    for (const char c : path)
        text += c == '\0' ? std::string_view("\\0") : std::string_view(&c, 1);
    return text + "'";
}

std::string one_line(std::string_view text)
{
    std::string line(text);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

std::string home_folder()
{
    // A USERPROFILE that is set wins even when empty.
    if (auto profile = environment("USERPROFILE"))
        return *profile;
    if (auto home_path = environment("HOMEPATH"))
        return path_join(environment("HOMEDRIVE").value_or(""), *home_path, Flavour::Windows);
    return "~";
}

std::string local_app_data()
{
    if (auto folder = environment("LOCALAPPDATA"))
        return *folder;
    throw std::runtime_error("environment variable LOCALAPPDATA is not set");
}

} // namespace platform
