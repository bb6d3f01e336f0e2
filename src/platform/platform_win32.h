#pragma once
// Helpers that the Windows half of the platform layer shares between its
// sources: text conversion at the UTF-16 edge and errors carrying the
// system's own message. Internal to src/platform (and its tests).

#include <string>
#include <string_view>
#include <system_error>

namespace platform::win32 {

// UTF-8 to UTF-16; throws std::system_error on text that is not UTF-8.
std::wstring widen(std::string_view text);

// A path for a Win32 call: as widen, and refused with ERROR_INVALID_NAME when
// it holds a NUL, which Win32 would take as the end of a shorter name.
std::wstring wide_path(std::string_view path);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// Win32 error codes and HRESULTs, described by the system (FormatMessageW) in UTF-8.
const std::error_category& category();

// Throws std::system_error whose what() is "<context>: <the system's message>".
[[noreturn]] void throw_error(unsigned long error, const std::string& context);
[[noreturn]] void throw_last_error(const std::string& context);
[[noreturn]] void throw_hresult(long result, const std::string& context);

// A final path as the system reports it ("\\?\C:\..." or
// "\\?\UNC\server\share\...") in the form that users see and other
// programs accept ("C:\..." or "\\server\share\...").
std::string without_long_prefix(std::wstring_view path);

} // namespace platform::win32
