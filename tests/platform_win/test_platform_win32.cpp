// The Windows half of the platform layer: environment, files and the
// standard streams. Also the test program's entry point.
#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include <io.h>
#include <windows.h>

using platform::win32::narrow;
using platform::win32::widen;

namespace {

// Sets and removes environment variables for one test and restores them after.
class Environment {
public:
    // Each variable goes back to its value before the first set(). A nullopt is passed as nullptr,
    // which deletes the variable.
    ~Environment()
    {
        for (const auto& [name, value] : saved_)
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        const std::wstring wide = widen(name);
        // Only the first set() for a name saves it, so a second set() in the same test can't
        // overwrite the original value with the first test value.
        if (!saved_.count(wide)) {
            // 32768 wide characters hold the longest value an environment variable can have, plus
            // its terminator.
            wchar_t old[32768];
            // A present but empty variable also returns 0. Only ERROR_ENVVAR_NOT_FOUND marks it
            // absent, so a stale last error must not be mistaken for it.
            SetLastError(ERROR_SUCCESS);
            const DWORD length = GetEnvironmentVariableW(wide.c_str(), old, 32768);
            saved_[wide] = length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND
                               ? std::nullopt
                               : std::optional<std::wstring>(std::wstring(old, length));
        }
        // A nullopt value removes the variable, so each case can make a variable absent as well as
        // set it.
        ASSERT_TRUE(SetEnvironmentVariableW(wide.c_str(), value ? widen(*value).c_str() : nullptr)) << name;
    }

private:
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

struct HomeCase {
    const char* name;
    // Here nullopt means the variable is removed, while "" means it is present and empty.
    std::optional<std::string> userprofile, homedrive, homepath;
    std::string expected;
};

void PrintTo(const HomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class HomeFolder : public testing::TestWithParam<HomeCase> {};

TEST_P(HomeFolder, FollowsTheWindowsRules)
{
    const auto& c = GetParam();
    Environment env;
    env.set("USERPROFILE", c.userprofile);
    env.set("HOMEDRIVE", c.homedrive);
    env.set("HOMEPATH", c.homepath);
    EXPECT_EQ(platform::home_folder(), c.expected);
}

// USERPROFILE wins whenever it is present, even when empty. Without it, HOMEDRIVE and HOMEPATH are
// joined, so "C:" and "\\home" give "C:\\home". A missing HOMEDRIVE leaves HOMEPATH alone. A
// missing HOMEPATH gives "~" even when HOMEDRIVE is set.
INSTANTIATE_TEST_SUITE_P(Environment, HomeFolder,
    testing::Values(HomeCase{"UserProfileWins", "C:\\Users\\x", "D:", "\\y", "C:\\Users\\x"},
                    HomeCase{"EmptyUserProfileStays", "", "C:", "\\home", ""},
                    HomeCase{"DriveAndPath", std::nullopt, "C:", "\\home", "C:\\home"},
                    HomeCase{"HomeDriveAbsent", std::nullopt, std::nullopt, "\\home", "\\home"},
                    HomeCase{"NothingGivesTilde", std::nullopt, "C:", std::nullopt, "~"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EnvironmentVariable, PresentButEmptyIsPresent)
{
    Environment env;
    env.set("PICTAVO_TEST_VARIABLE", "");
    // An empty value must come back as "", not as absent.
    EXPECT_EQ(platform::environment("PICTAVO_TEST_VARIABLE"), std::optional<std::string>(""));
    env.set("PICTAVO_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(platform::environment("PICTAVO_TEST_VARIABLE"), std::nullopt);
}

TEST(EnvironmentVariable, LongAndNonAsciiValuesArriveWhole)
{
    Environment env;
    // At 5000 characters, the value is past the sizes a small fixed buffer would hold.
    const std::string long_value(5000, 'x');
    env.set("PICTAVO_TEST_VARIABLE", long_value);
    EXPECT_EQ(platform::environment("PICTAVO_TEST_VARIABLE"), long_value);
    const std::string accented = "C:\\Users\\J\xC3\xBCrgen \xE6\x9D\xB1";
    env.set("PICTAVO_TEST_VARIABLE", accented);
    EXPECT_EQ(platform::environment("PICTAVO_TEST_VARIABLE"), accented);
}

TEST(LocalAppData, PresentValueEvenWhenEmpty)
{
    Environment env;
    env.set("LOCALAPPDATA", "C:\\Users\\x\\AppData\\Local");
    EXPECT_EQ(platform::local_app_data(), "C:\\Users\\x\\AppData\\Local");
    env.set("LOCALAPPDATA", "");
    // An empty LOCALAPPDATA is returned as it is, not treated as absent.
    EXPECT_EQ(platform::local_app_data(), "");
}

TEST(LocalAppData, AbsentIsAnErrorNamingTheVariable)
{
    Environment env;
    env.set("LOCALAPPDATA", std::nullopt);
    try {
        platform::local_app_data();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        // Only the message is checked, and it must name the variable.
        EXPECT_NE(std::string(error.what()).find("LOCALAPPDATA"), std::string::npos) << error.what();
    }
}

// Restores the current folder, so that a scratch folder made current can go.
class CurrentFolder {
public:
    CurrentFolder() : saved_(std::filesystem::current_path()) {}
    ~CurrentFolder() { std::filesystem::current_path(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path saved_;
};

// Turns test text into the byte vector that publish_file and replace_file take.
std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

bool hidden(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    // Attributes that can't be read count as not hidden.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

// The Win32 error code that a thrown error carries.
template <class Call>
int error_of(Call call)
{
    try {
        call();
    } catch (const std::system_error& error) {
        // Error categories are compared by address. This proves the code is a Win32 error from
        // platform::win32::category, so value() can be compared with ERROR_ constants.
        EXPECT_EQ(&error.code().category(), &platform::win32::category());
        EXPECT_STRNE(error.what(), "");
        return error.code().value();
    }
    ADD_FAILURE() << "no error";
    // When nothing is thrown, the failure is recorded and 0 is returned, which the EXPECT_NE(...,
    // 0) checks also reject.
    return 0;
}

class Files : public testing::Test {
protected:
    ScratchFolder scratch_;
};

TEST_F(Files, PublishWritesTheWholeFileVisibly)
{
    // The literal is split because a hex escape keeps consuming hex digits: without the split, the
    // following 'e' would join the escape.
    const std::string name = "Gr\xC3\xBC\xC3\x9F" "e.ico";
    platform::publish_file(scratch_.path(name), bytes("complete"));
    EXPECT_EQ(ScratchFolder::read(scratch_.path(name)), "complete");
    EXPECT_FALSE(hidden(scratch_.path(name)));
    // entries() lists hidden names too, so a leftover temporary would show up here.
    EXPECT_EQ(scratch_.entries(), std::vector<std::string>{name});
}

TEST_F(Files, PublishNeverReplacesAndLeavesNothingBehind)
{
    ScratchFolder::write(scratch_.path("a.ico"), "old");
    std::filesystem::create_directory(ScratchFolder::native(scratch_.path("folder.ico")));

    // Both an existing file and an existing folder refuse with ERROR_ALREADY_EXISTS, and neither
    // is touched.
    EXPECT_EQ(error_of([&] { platform::publish_file(scratch_.path("a.ico"), bytes("new")); }), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(error_of([&] { platform::publish_file(scratch_.path("folder.ico"), bytes("new")); }),
              ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ScratchFolder::read(scratch_.path("a.ico")), "old");
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"a.ico", "folder.ico"}));
    EXPECT_TRUE(scratch_.entries("folder.ico").empty());
}

TEST_F(Files, PublishIntoAMissingFolderFailsAndCreatesNothing)
{
    // A missing parent gives ERROR_PATH_NOT_FOUND, and the scratch folder stays empty.
    EXPECT_EQ(error_of([&] { platform::publish_file(scratch_.path("missing\\a.ico"), bytes("x")); }),
              ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(scratch_.entries().empty());
}

TEST_F(Files, ReplaceSwapsOrCreatesTheWholeFile)
{
    ScratchFolder::write(scratch_.path("profile"), "old contents");
    // One call replaces an existing file and the other creates a new one. Afterwards only the two
    // names remain.
    platform::replace_file(scratch_.path("profile"), bytes("new"));
    platform::replace_file(scratch_.path("fresh"), bytes("first"));
    EXPECT_EQ(ScratchFolder::read(scratch_.path("profile")), "new");
    EXPECT_EQ(ScratchFolder::read(scratch_.path("fresh")), "first");
    EXPECT_FALSE(hidden(scratch_.path("profile")));
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"fresh", "profile"}));
}

TEST_F(Files, ReplaceOverAFolderFailsAndLeavesNoTemporary)
{
    std::filesystem::create_directory(ScratchFolder::native(scratch_.path("profile")));
    // Any non-zero Win32 code is accepted. The folder must survive, and no temporary may be left
    // next to it.
    EXPECT_NE(error_of([&] { platform::replace_file(scratch_.path("profile"), bytes("x")); }), 0);
    EXPECT_TRUE(std::filesystem::is_directory(ScratchFolder::native(scratch_.path("profile"))));
    EXPECT_EQ(scratch_.entries(), std::vector<std::string>{"profile"});
}

TEST_F(Files, QueriesNeverThrow)
{
    ScratchFolder::write(scratch_.path("a.png"), "12345");
    std::filesystem::create_directory(ScratchFolder::native(scratch_.path("folder")));

    EXPECT_TRUE(platform::exists(scratch_.path("a.png")));
    EXPECT_TRUE(platform::is_regular_file(scratch_.path("a.png")));
    EXPECT_EQ(platform::file_size(scratch_.path("a.png")), 5u);
    EXPECT_TRUE(platform::exists(scratch_.path("folder")));
    EXPECT_FALSE(platform::is_regular_file(scratch_.path("folder")));
    EXPECT_FALSE(platform::exists(scratch_.path("nothing")));
    // entry_exists reports the entry itself, while exists follows it. The dangling link below is
    // where the two differ.
    EXPECT_TRUE(platform::entry_exists(scratch_.path("a.png")));
    EXPECT_TRUE(platform::entry_exists(scratch_.path("folder")));
    EXPECT_FALSE(platform::entry_exists(scratch_.path("nothing")));
    EXPECT_FALSE(platform::is_regular_file(scratch_.path("nothing")));
    EXPECT_EQ(platform::file_size(scratch_.path("nothing")), std::nullopt);
    EXPECT_FALSE(platform::exists(""));
    // A path that isn't valid UTF-8 must give false rather than throw.
    EXPECT_FALSE(platform::exists("not UTF-8 \xFF"));
}

// Some systems refuse links without a privilege; Wine reports success and makes none.
bool make_link(const std::string& link, const std::string& target)
{
    // Passing flags 0 asks for a file link without the unprivileged-create flag, so this can fail
    // where the privilege is lacking. FindFirstFileW then checks that an entry really exists.
    if (!CreateSymbolicLinkW(widen(link).c_str(), widen(target).c_str(), 0))
        return false;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(widen(link).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// A folder holding a.png ("12345"), link.png linking to it and dangling
// linking to nothing. Under Wine, scripts/test-wine makes it with the host's
// links, which Wine follows, and names it in PICTAVO_TEST_LINKS.
std::optional<std::string> links_folder(const ScratchFolder& scratch)
{
    // A folder named in PICTAVO_TEST_LINKS is used as it is, and nothing is made in the scratch
    // folder.
    if (auto prepared = platform::environment("PICTAVO_TEST_LINKS"))
        return prepared;
    ScratchFolder::write(scratch.path("a.png"), "12345");
    // "gone" is never created, so "dangling" points at nothing.
    if (make_link(scratch.path("link.png"), scratch.path("a.png")) &&
        make_link(scratch.path("dangling"), scratch.path("gone")))
        return scratch.root();
    return std::nullopt;
}

TEST_F(Files, QueriesFollowLinks)
{
    const auto folder = links_folder(scratch_);
    if (!folder)
        GTEST_SKIP() << "symbolic links cannot be made here";
    const std::string link = *folder + "\\link.png";
    EXPECT_TRUE(platform::exists(link));
    EXPECT_TRUE(platform::is_regular_file(link));
    EXPECT_EQ(platform::file_size(link), 5u);
    // exists follows the link to a missing target and gives false. file_size also gives nullopt
    // rather than throwing.
    EXPECT_FALSE(platform::exists(*folder + "\\dangling"));
    // Wine hides a host link whose target is missing from every Win32 call,
    // the listing of its folder included; Windows shows the link itself.
    if (!platform::environment("PICTAVO_TEST_LINKS"))
        EXPECT_TRUE(platform::entry_exists(*folder + "\\dangling"));
    EXPECT_EQ(platform::file_size(*folder + "\\dangling"), std::nullopt);
    // A link resolves to the same canonical path as its target.
    EXPECT_EQ(platform::canonical_path(link), platform::canonical_path(*folder + "\\a.png"));
}

TEST_F(Files, MakeFoldersCreatesParents)
{
    // Mixed separators are accepted. A trailing separator or an existing folder is no error, but a
    // file in the way, or a path beneath a file, fails.
    platform::make_folders(scratch_.path("a/b\\c"));
    EXPECT_TRUE(std::filesystem::is_directory(ScratchFolder::native(scratch_.path("a\\b\\c"))));
    platform::make_folders(scratch_.path("a\\b\\c\\"));
    platform::make_folders(scratch_.path("a"));

    ScratchFolder::write(scratch_.path("file"), "x");
    EXPECT_NE(error_of([&] { platform::make_folders(scratch_.path("file")); }), 0);
    EXPECT_NE(error_of([&] { platform::make_folders(scratch_.path("file\\sub")); }), 0);
}

// Spellings of one stored file, each of which must come back as the name on disk.
struct SpellingCase {
    const char* name;
    // Builds one spelling of the stored file from the scratch root.
    std::string (*spell)(const std::string& root);
};

void PrintTo(const SpellingCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string short_name_of(const std::string& path)
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetShortPathNameW(widen(path).c_str(), buffer, MAX_PATH);
    // A failed call gives "", which the ASSERT_FALSE in the test turns into a stop.
    return length ? narrow(std::wstring(buffer, length)) : std::string();
}

class CanonicalPath : public testing::TestWithParam<SpellingCase> {
protected:
    ScratchFolder scratch_;
    // Members are destroyed in reverse order, so current_ restores the folder before scratch_
    // removes its own.
    CurrentFolder current_;
};

TEST_P(CanonicalPath, GivesTheStoredName)
{
    std::filesystem::create_directory(ScratchFolder::native(scratch_.path("Stored Folder")));
    const std::string stored = scratch_.path("Stored Folder\\Long Stored Name.Png");
    ScratchFolder::write(stored, "x");
    // The expected path is built on the canonical root, because the temp path it came from need
    // not be spelled as stored, for example in letter case.
    const std::string root = platform::canonical_path(scratch_.root());
    const std::string spelled = GetParam().spell(scratch_.root());
    ASSERT_FALSE(spelled.empty());

    EXPECT_EQ(platform::canonical_path(spelled), root + "\\Stored Folder\\Long Stored Name.Png") << spelled;
}

INSTANTIATE_TEST_SUITE_P(Files, CanonicalPath,
    testing::Values(
        SpellingCase{"AsStored", [](const std::string& r) { return r + "\\Stored Folder\\Long Stored Name.Png"; }},
        SpellingCase{"OtherLetterCase", [](const std::string& r) { return r + "\\STORED folder\\long stored NAME.png"; }},
        SpellingCase{"ForwardSlashesAndDots",
                     [](const std::string& r) { return r + "/Stored Folder/./x/../Long Stored Name.Png"; }},
        SpellingCase{"ShortNames", [](const std::string& r) {
                         const std::string shortened = short_name_of(r + "\\Stored Folder\\Long Stored Name.Png");
                         // If the short name still held the long one, the case would prove
                         // nothing, so that is checked first.
                         EXPECT_EQ(shortened.find("Long Stored Name"), std::string::npos) << shortened;
                         return shortened;
                     }},
        SpellingCase{"Relative", [](const std::string& r) {
                         // This spelling changes the current folder. The fixture's CurrentFolder
                         // puts it back, and the relative path's letter case differs as well.
                         EXPECT_TRUE(SetCurrentDirectoryW(widen(r).c_str()));
                         return std::string("stored folder\\Long Stored Name.Png");
                     }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CanonicalPathErrors, MissingFileIsAnError)
{
    ScratchFolder scratch;
    // A missing file gives ERROR_FILE_NOT_FOUND, not an empty or guessed path.
    EXPECT_EQ(error_of([&] { platform::canonical_path(scratch.path("nothing.png")); }), ERROR_FILE_NOT_FOUND);
}

TEST(CanonicalPathErrors, LongPrefixRemoved)
{
    using platform::win32::without_long_prefix;
    // "\\\\?\\" is stripped, "\\\\?\\UNC\\" becomes "\\\\", and a path without a prefix is
    // returned unchanged.
    EXPECT_EQ(without_long_prefix(L"\\\\?\\C:\\Out\\a.png"), "C:\\Out\\a.png");
    EXPECT_EQ(without_long_prefix(L"\\\\?\\UNC\\server\\share\\a.png"), "\\\\server\\share\\a.png");
    EXPECT_EQ(without_long_prefix(L"C:\\Out\\a.png"), "C:\\Out\\a.png");
}

TEST(InputDevice, IsRefused)
{
    try {
        // The NUL device opens like a file, so InputFile must refuse it with exactly this message.
        platform::InputFile file("NUL");
        ADD_FAILURE() << "NUL was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "'NUL': not a regular file");
    }
}

TEST(Absolute, RelativePathsTakeTheCurrentFolder)
{
    ScratchFolder scratch;
    CurrentFolder current;
    ASSERT_TRUE(SetCurrentDirectoryW(widen(scratch.root()).c_str()));
    // The relative path is resolved against the current folder, with ".." collapsed. An empty path
    // gives the folder itself. "C:/x//y/./z/" loses its '/', the doubled and dot parts and the
    // trailing separator.
    EXPECT_EQ(platform::path_absolute("a\\..\\b.png"), scratch.root() + "\\b.png");
    EXPECT_EQ(platform::path_absolute(""), scratch.root());
    EXPECT_EQ(platform::path_absolute("C:/x//y/./z/"), "C:\\x\\y\\z");
}

// ---------------------------------------------------------------------------
// Standard streams. The test starts this program again without some of its
// streams; the copy binds them, uses all three and reports by exit code.

constexpr const char* stream_child_option = "--std-streams-child";

bool stream_missing(std::FILE* stream)
{
    // A descriptor below zero, or an OS handle of -1 or -2, means the stream has nothing behind
    // it.
    const int fd = _fileno(stream);
    const auto handle = fd < 0 ? -1 : _get_osfhandle(fd);
    return handle == -1 || handle == -2;
}

// `missing` names the streams that must be absent at start: "i", "o", "e".
int std_streams_child(const std::string& missing)
{
    const std::pair<char, std::FILE*> streams[] = {{'i', stdin}, {'o', stdout}, {'e', stderr}};
    // Codes 10, 11 and 12 name stdin, stdout and stderr. Each reports that the stream's presence
    // at start differed from what the starter arranged.
    for (int i = 0; i < 3; ++i)
        if ((missing.find(streams[i].first) != std::string::npos) != stream_missing(streams[i].second))
            return 10 + i;
    // Binding happens only after the check, so the check sees the streams as the child received
    // them.
    platform::bind_missing_std_streams();

    std::string input;
    for (int c; (c = std::getchar()) != EOF;)
        input += static_cast<char>(c);
    if (std::ferror(stdin))
        return 20;
    std::printf("out:%s", input.c_str());
    std::cout << ":cout" << std::flush;
    std::fputs("err", stderr);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good())
        return 21;
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        return 22;
    DWORD written = 0;
    // Writing through the Win32 handle checks that binding also set the process's standard handle,
    // not just the CRT's stream. The text appears as ":win32" in out.txt.
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ":win32", 6, &written, nullptr) || written != 6)
        return 23;
    // The standard descriptors are in text mode: a line ends as Windows ends it.
    platform::write_line(platform::StdStream::Output, ":one\nline");
    // Judging by the expected files, a "\n" inside the text became one space and "\r\n" two
    // spaces, and each line then ended in "\r\n".
    platform::write_line(platform::StdStream::Error, ":one\r\nline");
    return 0;
}

struct StreamCase {
    const char* name;
    // true means the starter hands the child that stream as a file in the scratch folder.
    bool input, output, error; // provided by the starter
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class StdStreams : public testing::TestWithParam<StreamCase> {
protected:
    ScratchFolder scratch_;
};

HANDLE inheritable_file(const std::string& path, bool for_writing)
{
    // The handles are inheritable, so CreateProcessW with bInheritHandles TRUE passes them to the
    // child.
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
    // CREATE_ALWAYS empties any old out.txt or err.txt, and reading needs the in.txt written
    // beforehand.
    return CreateFileW(widen(path).c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &security,
                       for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_P(StdStreams, MissingOnesAreBoundAndGivenOnesStay)
{
    const auto& c = GetParam();
    ScratchFolder::write(scratch_.path("in.txt"), "data");
    // A nullptr handle leaves that stream absent in the child.
    HANDLE input = c.input ? inheritable_file(scratch_.path("in.txt"), false) : nullptr;
    HANDLE output = c.output ? inheritable_file(scratch_.path("out.txt"), true) : nullptr;
    HANDLE error = c.error ? inheritable_file(scratch_.path("err.txt"), true) : nullptr;

    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // For OnlyOutputGiven, this gives "ie".
    std::string missing = std::string(c.input ? "" : "i") + (c.output ? "" : "o") + (c.error ? "" : "e");
    // Quoting keeps the argument count at 3, which main requires, even for a path with spaces or
    // an empty list of missing streams.
    std::wstring command = L"\"" + std::wstring(program) + L"\" " + widen(stream_child_option) + L" \"" +
                           widen(missing) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // DETACHED_PROCESS gives the child no console, so a missing stream has no console to fall back
    // on.
    const BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                                        nullptr, &startup, &process);
    // The parent's copies are closed before the ASSERT, so a failed start leaks no handles. The
    // child keeps its inherited ones.
    for (HANDLE handle : {input, output, error})
        if (handle)
            CloseHandle(handle);
    ASSERT_TRUE(started) << GetLastError();
    WaitForSingleObject(process.hProcess, INFINITE);
    // 99 stays if GetExitCodeProcess fails, so that can't pass as 0.
    DWORD status = 99;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    EXPECT_EQ(status, 0u) << "10-12: a stream was not as arranged; 20-23: a stream failed after binding";
    if (c.output) {
        // The pieces appear in call order: printf, then cout, then WriteFile, then write_line.
        // This holds because the child flushes stdout before its direct WriteFile.
        EXPECT_EQ(ScratchFolder::read(scratch_.path("out.txt")),
                  std::string("out:") + (c.input ? "data" : "") + ":cout:win32:one line\r\n");
    }
    if (c.error) {
        EXPECT_EQ(ScratchFolder::read(scratch_.path("err.txt")), "err:one  line\r\n");
    }
}

// Each case leaves at least one stream missing, so binding always has work to do.
INSTANTIATE_TEST_SUITE_P(Process, StdStreams,
    testing::Values(StreamCase{"AllMissing", false, false, false},
                    StreamCase{"OnlyOutputGiven", false, true, false},
                    StreamCase{"OnlyErrorGiven", false, false, true},
                    StreamCase{"InputAndOutputGiven", true, true, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // The child mode is checked before gtest starts, so a started copy runs no tests and returns
    // the child's code.
    if (argc == 3 && std::string(argv[1]) == stream_child_option)
        return std_streams_child(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
