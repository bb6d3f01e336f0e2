#pragma once
// What the publish tests look at besides the files: the step that published.

#include "file_checks.h"
#include "platform/publish_posix.h"

#include <ostream>

namespace platform::posix {
inline void PrintTo(PublishStep step, std::ostream* out)
{
    constexpr const char* names[] = {"AnonymousFile", "HiddenLink", "HiddenRename", "ExclusiveCreate"};
    *out << names[static_cast<int>(step)];
}
} // namespace platform::posix
