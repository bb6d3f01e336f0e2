#pragma once
// Desktop services of the platform layer: the user's folders as the desktop
// records them and the file manager. Separate from platform.h because the
// POSIX half of these uses Qt, while the imaging library must stay Qt-free.

#include <string>
#include <system_error>
#include <vector>

namespace platform {

// The user's Documents folder as the desktop records it, looked up anew at
// every call. Throws with the system's description when it cannot be found.
std::string documents_folder();

// Shows the given files selected in a file-manager window of the first
// file's folder; files of other folders are matched by their name alone, and
// a name that matches no item of that folder is skipped. An empty list does
// nothing. Throws with the failing step's description (a missing folder, a
// refused call), or FileManagerUnavailable.
void show_in_file_manager(const std::vector<std::string>& files);

// Thrown by show_in_file_manager when the calling thread cannot be set up to
// talk to the desktop at all (on Windows: COM). Unlike a failed step, which
// concerns one request, this is a fault of the process, for the caller to let
// through.
class FileManagerUnavailable : public std::system_error {
public:
    using std::system_error::system_error;
};

} // namespace platform
