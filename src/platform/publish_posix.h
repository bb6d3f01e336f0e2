#pragma once
// publish_file's steps in the POSIX half, open to its tests. A file system
// may lack what the preferred steps need; here a test can have any of those
// features refused as such a file system refuses it, and so reach every step
// on whatever file system it runs on. Internal to src/platform (and its tests).

#include <cstdint>
#include <span>
#include <string>

namespace platform::posix {

// In the order they are tried; each where the one before is not supported.
enum class PublishStep {
    AnonymousFile,   // O_TMPFILE, named by linkat once complete
    HiddenLink,      // a hidden temporary, named by link
    HiddenRename,    // a hidden temporary, named by renameat2(RENAME_NOREPLACE)
    ExclusiveCreate, // the destination itself, created with O_EXCL and written
};

// Features refused as a file system without them refuses them.
struct Lacking {
    bool anonymous_files = false; // O_TMPFILE: EOPNOTSUPP
    bool hard_links = false;      // EPERM, as FAT
    bool rename_flags = false;    // RENAME_NOREPLACE: EINVAL
};

// publish_file on a file system that lacks `lacking` besides whatever it
// really lacks. Returns the step that published.
PublishStep publish_file(const std::string& destination, std::span<const std::uint8_t> bytes, Lacking lacking);

// The last step alone: the destination created, written, synced, and
// removed again on any failure.
void publish_exclusively(const std::string& destination, std::span<const std::uint8_t> bytes);

} // namespace platform::posix
