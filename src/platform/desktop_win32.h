#pragma once
// Internals of the Windows desktop services, open to their tests.

#include <string>
#include <vector>

namespace platform::win32 {

// All of show_in_file_manager. Returns the names of the items that Explorer
// was asked to select, in the order they were passed to it.
std::vector<std::string> open_folder_selecting(const std::vector<std::string>& files);

} // namespace platform::win32
