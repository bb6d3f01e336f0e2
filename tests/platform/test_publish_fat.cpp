// publish_file on a real FAT file system: an image mounted through FUSE
// (fusefat), which has no anonymous files, no hard links and no rename
// flags, so that only the last step can publish. Skipped, with the reason,
// where FUSE or the tools are missing.
#include "platform/platform.h"
#include "platform/publish_posix.h"

#include "publish_checks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using platform::posix::PublishStep;

namespace {

// On PATH, or in the sbin folders that a user's PATH may leave out.
std::optional<std::string> find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    folders += ":/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Runs a program with its output appended to `log`, killed after half a
// minute so that nothing it waits for can hold the test. True when it
// exited with 0.
bool run(std::vector<std::string> command, const std::string& log)
{
    command.insert(command.begin(), {"timeout", "-s", "KILL", "30"});
    std::vector<char*> argv;
    for (auto& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string last_line(const std::string& file)
{
    std::string text = read_file(file);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.find_last_of('\n') + 1);
}

// A FAT volume of 8 MiB, mounted for one test and unmounted after.
class FatVolume : public testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/dev/fuse", F_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse: FUSE is not available here";
        const auto mkfs = find_program("mkfs.vfat");
        const auto fusefat = find_program("fusefat");
        if (!mkfs || !fusefat)
            GTEST_SKIP() << (mkfs ? "fusefat" : "mkfs.vfat") << " is not installed (scripts/install-deps test)";

        std::string pattern = (fs::temp_directory_path() / "pictavo-fat-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        work_ = pattern;
        volume_ = work_ + "/volume";
        log_ = work_ + "/log";
        const std::string image = work_ + "/fat.img";
        fs::create_directory(volume_);
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, 8 << 20);

        if (!run({*mkfs, image}, log_))
            GTEST_SKIP() << "mkfs.vfat failed: " << last_line(log_);
        if (!run({*fusefat, "-o", "rw+", image, volume_}, log_) || !mounted())
            GTEST_SKIP() << "fusefat could not mount a FAT image: " << last_line(log_);
    }

    void TearDown() override
    {
        if (work_.empty())
            return;
        // FUSE 2's tool, FUSE 3's where only that is installed, then root's;
        // lazily as the last resort, for a volume still busy.
        const std::vector<std::vector<std::string>> unmounts = {
            {"fusermount", "-u", volume_},       {"fusermount3", "-u", volume_},       {"umount", volume_},
            {"fusermount", "-u", "-z", volume_}, {"fusermount3", "-u", "-z", volume_}, {"umount", "-l", volume_}};
        for (const auto& unmount : unmounts)
            if (mounted())
                run(unmount, log_);
        // Never into a volume that is still mounted.
        if (!mounted()) {
            std::error_code ignored;
            fs::remove_all(work_, ignored);
        }
    }

    // A volume whose daemon died (ENOTCONN) counts as mounted.
    bool mounted() const
    {
        struct stat volume {};
        struct stat work {};
        if (::stat(volume_.c_str(), &volume) != 0)
            return errno != ENOENT;
        return ::stat(work_.c_str(), &work) == 0 && volume.st_dev != work.st_dev;
    }

    std::string work_;
    std::string volume_;
    std::string log_;
};

TEST_F(FatVolume, PublishReachesTheExclusiveCreateAndNeverReplaces)
{
    const std::string icon = volume_ + "/a.ico";
    EXPECT_EQ(platform::posix::publish_file(icon, bytes("first"), {}), PublishStep::ExclusiveCreate);
    EXPECT_EQ(read_file(icon), "first");

    EXPECT_EQ(error_of([&] { platform::publish_file(icon, bytes("second")); }), "'" + icon + "': File exists");
    EXPECT_EQ(read_file(icon), "first");
    EXPECT_EQ(error_of([&] { platform::publish_file(volume_ + "/missing/b.ico", bytes("x")); }),
              "'" + volume_ + "/missing/b.ico': No such file or directory");

    platform::publish_file(volume_ + "/b.ico", bytes("second"));
    EXPECT_EQ(read_file(volume_ + "/b.ico"), "second");
    EXPECT_EQ(entries(volume_), (std::vector<std::string>{"a.ico", "b.ico"}));
}

} // namespace
