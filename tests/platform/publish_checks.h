#pragma once
// What the publish tests look at: a file's bytes, a folder's names, the
// error that a call throws and the step that published.

#include "platform/publish_posix.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

inline std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The names in the folder, sorted, hidden ones included.
inline std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The what() of the std::system_error that `call` throws, "no error" if none.
template <typename Call>
std::string error_of(Call call)
{
    try {
        call();
    } catch (const std::system_error& error) {
        return error.what();
    }
    return "no error";
}

namespace platform::posix {
inline void PrintTo(PublishStep step, std::ostream* out)
{
    constexpr const char* names[] = {"AnonymousFile", "HiddenLink", "HiddenRename", "ExclusiveCreate"};
    *out << names[static_cast<int>(step)];
}
} // namespace platform::posix
