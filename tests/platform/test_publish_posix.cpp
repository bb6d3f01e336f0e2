// publish_file's steps, each reached by refusing what the ones before it
// need, as a file system without it would (FAT, NFS, some FUSE mounts).
#include "platform/platform.h"
#include "platform/publish_posix.h"

#include "publish_checks.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::posix::Lacking;
using platform::posix::PublishStep;

namespace {

// Sets the process's umask for one test and restores it after.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

// A file-size limit for one test. SIGXFSZ is ignored, so that a write past
// the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

struct Chain {
    const char* name;
    Lacking lacking;
    PublishStep step; // the step that must publish
};

void PrintTo(const Chain& chain, std::ostream* out)
{
    *out << chain.name;
}

class Publish : public testing::TestWithParam<Chain> {
protected:
    void SetUp() override
    {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "pictavo-publish-" + std::to_string(::getpid()) + "-" + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        root_ = (fs::temp_directory_path() / name).string();
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    PublishStep publish(const std::string& name, const std::string& text) const
    {
        return platform::posix::publish_file(path(name), bytes(text), GetParam().lacking);
    }
    std::string error_publishing(const std::string& name) const
    {
        return error_of([&] { publish(name, "new"); });
    }

    std::string root_;
};

TEST_P(Publish, WritesTheWholeFileWithAPlainCreatesMode)
{
    for (const auto& [mask, name] : {std::pair<mode_t, std::string>{022, "umask022.ico"}, {027, "umask027.ico"}}) {
        Umask umask(mask);
        EXPECT_EQ(publish(name, "complete " + name), GetParam().step);
        EXPECT_EQ(read_file(path(name)), "complete " + name);
        struct stat info {};
        ASSERT_EQ(::stat(path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
    }
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"umask022.ico", "umask027.ico"}));
}

// What stands at the destination, even a dangling link (following it would
// create its target), and a missing folder are answers: nothing is tried
// after them and nothing is left.
TEST_P(Publish, AnAnswerEndsTheCallAndChangesNothing)
{
    std::ofstream(path("a.ico")) << "old";
    fs::create_directory(path("folder.ico"));
    fs::create_symlink("target.ico", path("link.ico"));
    for (const char* name : {"a.ico", "folder.ico", "link.ico"})
        EXPECT_EQ(error_publishing(name), "'" + path(name) + "': File exists");
    EXPECT_EQ(error_publishing("missing/a.ico"), "'" + path("missing/a.ico") + "': No such file or directory");
    EXPECT_EQ(read_file(path("a.ico")), "old");
    EXPECT_TRUE(fs::is_empty(path("folder.ico")));
    EXPECT_EQ(entries(root_), (std::vector<std::string>{"a.ico", "folder.ico", "link.ico"}));
}

TEST_P(Publish, AFailedWriteLeavesNothing)
{
    FileSizeLimit limit(8);
    EXPECT_EQ(publish("small.ico", "fits"), GetParam().step);
    EXPECT_EQ(error_of([&] { publish("large.ico", "past the limit"); }), "'" + path("large.ico") + "': File too large");
    EXPECT_EQ(entries(root_), std::vector<std::string>{"small.ico"});
}

INSTANTIATE_TEST_SUITE_P(
    Lacking, Publish,
    testing::Values(Chain{"Nothing", {}, PublishStep::AnonymousFile},
                    Chain{"AnonymousFiles", {.anonymous_files = true}, PublishStep::HiddenLink},
                    Chain{"HardLinks", {.hard_links = true}, PublishStep::HiddenRename},
                    Chain{"AnonymousFilesAndHardLinks", {.anonymous_files = true, .hard_links = true},
                          PublishStep::HiddenRename},
                    Chain{"All", {.anonymous_files = true, .hard_links = true, .rename_flags = true},
                          PublishStep::ExclusiveCreate}),
    [](const auto& param) { return std::string(param.param.name); });

// The chain's earlier steps fail such a write in their temporary; here it
// fails in the destination itself, which must go again.
TEST(PublishExclusively, AFailedWriteRemovesTheHalfWrittenFile)
{
    const std::string file = (fs::temp_directory_path() / ("pictavo-exclusive-" + std::to_string(::getpid()))).string();
    fs::remove(file);
    {
        FileSizeLimit limit(8);
        EXPECT_EQ(error_of([&] { platform::posix::publish_exclusively(file, bytes("past the limit")); }),
                  "'" + file + "': File too large");
    }
    EXPECT_FALSE(fs::exists(file));
    fs::remove(file);
}

// replace_file makes its temporary as publish_file does, yet the profile
// stays its owner's alone whatever the umask.
TEST(ReplaceFile, KeepsTheFileToItsOwner)
{
    const std::string file = (fs::temp_directory_path() / ("pictavo-replace-" + std::to_string(::getpid()))).string();
    Umask umask(0);
    platform::replace_file(file, bytes("profile"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    fs::remove(file);
}

} // namespace
