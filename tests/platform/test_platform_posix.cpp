// The POSIX half: environment stand-ins and the file services.
#include "platform/platform.h"

#include "file_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets and removes environment variables for one test and restores them after.
class Environment {
public:
    // Each variable touched is put back to what it held before its first set, and one that was
    // absent is removed again. Each name is restored on its own, so the order does not matter.
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first set of a name records the old value, so setting it twice in one test
        // still restores the value from before the test.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A nullopt removes the variable, which is not the same as setting it to the empty string;
        // several tests below rely on the difference.
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    // Per name, the value before the test, or nullopt when it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Each of the four variables is set to its text, or removed where the field is nullopt.
struct HomeCase {
    const char* name;
    std::optional<std::string> userprofile, home, homedrive, homepath;
    std::string expected;
};

class HomeFolder : public testing::TestWithParam<HomeCase> {};

TEST_P(HomeFolder, FollowsTheWindowsRules)
{
    const auto& c = GetParam();
    Environment env;
    env.set("USERPROFILE", c.userprofile);
    env.set("HOME", c.home);
    env.set("HOMEDRIVE", c.homedrive);
    env.set("HOMEPATH", c.homepath);
    EXPECT_EQ(platform::home_folder(), c.expected);
}

// USERPROFILE wins whenever it is set, even when empty. Otherwise HOME is used, then HOMEDRIVE
// joined with HOMEPATH, or HOMEPATH alone without a drive. A drive without a path is not enough
// and gives "~".
INSTANTIATE_TEST_SUITE_P(Environment, HomeFolder,
    testing::Values(HomeCase{"UserProfileWins", "C:\\Users\\x", "/home/x", "D:", "\\y", "C:\\Users\\x"},
                    HomeCase{"EmptyUserProfileStays", "", "/home/x", "C:", "\\home", ""},
                    HomeCase{"HomeStandsInForUserProfile", std::nullopt, "/home/x", "C:", "\\home", "/home/x"},
                    HomeCase{"DriveAndPath", std::nullopt, std::nullopt, "C:", "\\home", "C:\\home"},
                    HomeCase{"PathWithoutDrive", std::nullopt, std::nullopt, std::nullopt, "\\home", "\\home"},
                    HomeCase{"NothingGivesTilde", std::nullopt, std::nullopt, "C:", std::nullopt, "~"}),
    [](const auto& param) { return std::string(param.param.name); });

// An empty LOCALAPPDATA counts as set: it is returned as is, and XDG_DATA_HOME is never looked at.
TEST(LocalAppData, SetVariableWinsEvenWhenEmpty)
{
    Environment env;
    env.set("LOCALAPPDATA", "");
    env.set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(platform::local_app_data(), "");
}

// Without LOCALAPPDATA, a non-empty XDG_DATA_HOME is taken. An empty one counts as absent, and
// HOME with "/.local/share" appended follows.
TEST(LocalAppData, StandInsWhenAbsent)
{
    Environment env;
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("HOME", "/home/x");
    env.set("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(platform::local_app_data(), "/xdg");
    env.set("XDG_DATA_HOME", "");
    EXPECT_EQ(platform::local_app_data(), "/home/x/.local/share");
}

// With all three absent, the error has to name LOCALAPPDATA, so a user learns what to set.
TEST(LocalAppData, FailureNamesTheVariable)
{
    Environment env;
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    try {
        platform::local_app_data();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("LOCALAPPDATA"), std::string::npos) << error.what();
    }
}

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs and tests apart. Removing the folder
        // first clears anything a run with the same id left behind.
        root_ = fs::temp_directory_path() / ("pictavo-platform-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    std::vector<std::string> entries() const { return ::entries(root_.string()); }

    fs::path root_;
};

// Besides the contents, the folder must hold only the target afterwards, with no temporary left
// over.
TEST_F(Files, PublishWritesTheWholeFile)
{
    platform::publish_file(path("a.ico"), bytes("complete"));
    EXPECT_EQ(read_file(path("a.ico")), "complete");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.ico"});
}

TEST_F(Files, PublishNeverReplaces)
{
    std::ofstream(path("a.ico")) << "old";
    EXPECT_THROW(platform::publish_file(path("a.ico"), bytes("new")), std::system_error);
    EXPECT_EQ(read_file(path("a.ico")), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"a.ico"});
}

// The missing folder must not be created as a side effect of publishing into it.
TEST_F(Files, PublishIntoAMissingFolderFailsAndCreatesNothing)
{
    EXPECT_THROW(platform::publish_file(path("missing/a.ico"), bytes("x")), std::system_error);
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(Files, ReplaceSwapsTheWholeFile)
{
    std::ofstream(path("profile")) << "old contents";
    platform::replace_file(path("profile"), bytes("new"));
    EXPECT_EQ(read_file(path("profile")), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"profile"});
}

// Whatever temporary the replacement writes before its swap must be gone when the swap fails.
TEST_F(Files, ReplaceOverAFolderFailsAndLeavesNoTemporary)
{
    fs::create_directory(path("profile"));
    EXPECT_THROW(platform::replace_file(path("profile"), bytes("x")), std::system_error);
    EXPECT_TRUE(fs::is_directory(path("profile")));
    EXPECT_EQ(entries(), std::vector<std::string>{"profile"});
}

// The queries follow links, so a dangling link does not exist. entry_exists looks at the link
// itself, so that link is still an entry. canonical_path resolves the link and ".." to the real
// file, and a missing path throws while the queries only answer false or nullopt.
TEST_F(Files, QueriesFollowLinksAndNeverThrow)
{
    std::ofstream(path("a.png")) << "12345";
    fs::create_directory(path("folder"));
    fs::create_symlink(path("a.png"), path("link.png"));
    fs::create_symlink(path("gone"), path("dangling"));

    EXPECT_TRUE(platform::exists(path("folder")));
    EXPECT_FALSE(platform::is_regular_file(path("folder")));
    EXPECT_TRUE(platform::is_regular_file(path("link.png")));
    EXPECT_FALSE(platform::exists(path("dangling")));
    EXPECT_TRUE(platform::entry_exists(path("dangling")));
    EXPECT_TRUE(platform::entry_exists(path("folder")));
    EXPECT_FALSE(platform::entry_exists(path("nothing")));
    EXPECT_EQ(platform::file_size(path("link.png")), 5u);
    EXPECT_EQ(platform::file_size(path("nothing")), std::nullopt);
    EXPECT_EQ(platform::canonical_path(path("folder/../link.png")), fs::canonical(path("a.png")).string());
    EXPECT_THROW(platform::canonical_path(path("nothing")), std::system_error);
}

TEST_F(Files, MakeFoldersCreatesParents)
{
    platform::make_folders(path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    std::ofstream(path("file")) << "x";
    // A regular file in the way is an error, not something to replace with a folder.
    EXPECT_THROW(platform::make_folders(path("file/sub")), std::system_error);
}

// None of these may hold a reader: a named pipe without a writer would
// block a plain open, and a device would be read without end.
TEST_F(Files, InputFileRefusesPipesAndDevices)
{
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("zero.png"));
    // A named pipe, a link to a device and a device named directly must each be refused with
    // exactly this message.
    for (const std::string& name : {path("pipe.png"), path("zero.png"), std::string("/dev/null")}) {
        try {
            platform::InputFile file(name);
            ADD_FAILURE() << name << " was opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "'" + name + "': not a regular file");
        }
    }
}

TEST(Absolute, RelativePathsTakeTheCurrentFolder)
{
    // A relative path is joined to the current folder, and both results are normalised as text.
    EXPECT_EQ(platform::path_absolute("a/../b.png"), (fs::current_path() / "b.png").string());
    EXPECT_EQ(platform::path_absolute("/x//y/./z"), "/x/y/z");
}

// The count must follow the affinity mask. The mask is narrowed to its first allowed CPU, so the
// answer must drop to 1.
TEST(Processors, FollowTheAffinityNotTheMachine)
{
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(platform::available_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // The mask is restored before the check, so a failing expectation does not leave the rest of
    // the run on one CPU.
    const unsigned limited = platform::available_processors();
    ::sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(limited, 1u);
}

// ---------------------------------------------------------------------------
// Standard streams. A child process is started without some of them, binds
// the missing ones and reports by its exit status.

struct StreamCase {
    const char* name;
    // True where the parent leaves the stream open. The child closes the others before binding.
    bool input, output, error; // provided by the starter
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class StdStreams : public testing::TestWithParam<StreamCase> {};

// The descriptor must be a character device with the same device number as /dev/null. Any node for
// that device qualifies, but a regular file never does.
bool is_null_device(int fd)
{
    struct stat info {};
    struct stat null {};
    return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == null.st_rdev;
}

// Runs in the child; only system calls, since it is a fork of the test.
int std_streams_child(const StreamCase& c, int pipe_out)
{
    // The given output streams both lead into the test's pipe.
    for (const auto& [given, fd] : {std::pair{c.output, STDOUT_FILENO}, std::pair{c.error, STDERR_FILENO}}) {
        // Given output streams are duplicated onto the pipe and missing ones are closed. Either
        // failing ends the child with 2.
        if (given ? ::dup2(pipe_out, fd) < 0 : ::close(fd) != 0)
            return 2;
    }
    ::close(pipe_out);
    if (!c.input)
        ::close(STDIN_FILENO);

    // From here on descriptors 0 to 2 must all be open, each checked below.
    platform::bind_missing_std_streams();

    // The access mode each stream should have once bound: reading for input, writing for output
    // and error.
    const std::pair<bool, int> streams[] = {{c.input, O_RDONLY}, {c.output, O_WRONLY}, {c.error, O_WRONLY}};
    for (int fd = 0; fd < 3; ++fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        // 10 + fd means still closed. 20 + fd means bound, but not to the null device or not in
        // the right direction.
        if (flags < 0)
            return 10 + fd; // still missing
        if (!streams[fd].first && (!is_null_device(fd) || (flags & O_ACCMODE) != streams[fd].second))
            return 20 + fd; // bound, but not to the null device for its direction
    }
    struct stat info {};
    // Output, when given, must still be the test's pipe and not a fresh null device.
    if (c.output && (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)))
        return 31; // a stream that was given was replaced
    // The next file opened must not take a standard descriptor.
    if (::open("/dev/null", O_RDONLY) < 3)
        return 40;
    // Only streams that were given reach the pipe. Lines written to bound streams go to the null
    // device, which the expected text below relies on.
    platform::write_line(platform::StdStream::Output, "out");
    platform::write_line(platform::StdStream::Error, "err");
    return 0;
}

TEST_P(StdStreams, MissingOnesAreBoundAndGivenOnesStay)
{
    const auto& c = GetParam();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The checks must run in a child, because closing the standard streams of the test process
    // would disturb the whole test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        ::_exit(std_streams_child(c, pipe[1]));
    }
    ::close(pipe[1]);
    // Reading ends only once every write end is closed: the parent's was closed above, and the
    // child's close when it exits.
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1x: still missing; 2x: not bound to the null device; 31: replaced; "
                                         "40: a new file took a standard descriptor";
    // One line per given output stream, in the order the child wrote them.
    EXPECT_EQ(out, std::string(c.output ? "out\n" : "") + (c.error ? "err\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(Streams, StdStreams,
                         testing::Values(StreamCase{"none", false, false, false},
                                         StreamCase{"outputOnly", false, true, false},
                                         StreamCase{"inputOnly", true, false, false},
                                         StreamCase{"all", true, true, true},
                                         StreamCase{"allButOutput", true, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
