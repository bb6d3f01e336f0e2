#pragma once
// Desktop services of the platform layer: the user's folders as the desktop
// records them and the file manager. Separate from platform.h because the
// POSIX half of these uses Qt, while the imaging library must stay Qt-free.

#include <string>

namespace platform {

// The user's Documents folder as the desktop records it, looked up anew at
// every call. Throws with the system's description when it cannot be found.
std::string documents_folder();

} // namespace platform
