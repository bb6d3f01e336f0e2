// The path rules of both flavours, as pure text functions.
#include "platform/platform.h"

#include <gtest/gtest.h>

using platform::Flavour;

namespace {

// One row of the normalisation table: the rules the flavour selects, the raw path, and the exact
// text expected back.
struct Case {
    Flavour flavour;
    const char* input;
    const char* expected;
};

// The index runs across the whole list, not per flavour, so the ten Windows rows are "Windows_0"
// to "Windows_9" and the first Posix row is "Posix_10".
std::string name_of(const testing::TestParamInfo<Case>& info)
{
    return (info.param.flavour == Flavour::Windows ? "Windows_" : "Posix_") + std::to_string(info.index);
}

class Normalise : public testing::TestWithParam<Case> {};

TEST_P(Normalise, IsLexical)
{
    // Nothing in these rows exists on disk, so ".." must be folded by its position in the text and
    // never by looking up links.
    EXPECT_EQ(platform::path_normalise(GetParam().input, GetParam().flavour), GetParam().expected)
        << "input: " << GetParam().input;
}

// A ".." above a root is dropped ("C:\\..\\a.png" gives "C:\\a.png") but kept where it leads a
// relative path. A trailing separator goes, and an empty path becomes ".". Windows keeps letter
// case, turns "/" into "\\" and keeps a double leading separator as a share. Posix keeps exactly
// two leading slashes, folds three into one, and treats backslashes as ordinary characters.
INSTANTIATE_TEST_SUITE_P(Paths, Normalise,
    testing::Values(
        Case{Flavour::Windows, "C:/Users/x/a.png", "C:\\Users\\x\\a.png"},
        Case{Flavour::Windows, "C:\\out\\\\a.png", "C:\\out\\a.png"},
        Case{Flavour::Windows, "C:\\out\\.\\sub\\..\\a.png", "C:\\out\\a.png"},
        Case{Flavour::Windows, "C:\\..\\a.png", "C:\\a.png"},
        Case{Flavour::Windows, "..\\..\\a\\b\\..", "..\\..\\a"},
        Case{Flavour::Windows, "C:\\out\\", "C:\\out"},
        Case{Flavour::Windows, "\\\\server\\share\\\\x\\..\\y", "\\\\server\\share\\y"},
        Case{Flavour::Windows, "//server/share/a.png", "\\\\server\\share\\a.png"},
        Case{Flavour::Windows, "C:\\Out\\Logo.PNG", "C:\\Out\\Logo.PNG"},
        Case{Flavour::Windows, "", "."},
        Case{Flavour::Posix, "/home/x//a.png", "/home/x/a.png"},
        Case{Flavour::Posix, "/home/x/./sub/../a.png", "/home/x/a.png"},
        Case{Flavour::Posix, "/../a.png", "/a.png"},
        Case{Flavour::Posix, "../../a/b/..", "../../a"},
        Case{Flavour::Posix, "/home/x/", "/home/x"},
        Case{Flavour::Posix, "//net/a", "//net/a"},
        Case{Flavour::Posix, "///a", "/a"},
        Case{Flavour::Posix, "C:\\kept\\as\\text", "C:\\kept\\as\\text"},
        Case{Flavour::Posix, "", "."}),
    name_of);

// One join: both parts as given, and the single path expected from them.
struct JoinCase {
    Flavour flavour;
    const char* first;
    const char* second;
    const char* expected;
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, PutsOneSeparatorBetween)
{
    const auto& c = GetParam();
    EXPECT_EQ(platform::path_join(c.first, c.second, c.flavour), c.expected);
}

// A bare drive "C:" takes no separator, so "C:" and "out" give the drive-relative "C:out". A
// second part starting at the root is appended as is. A first part already ending in either
// separator gets none added, and an empty first part yields the second part unchanged.
INSTANTIATE_TEST_SUITE_P(Paths, Join,
    testing::Values(JoinCase{Flavour::Windows, "C:\\Users\\x\\AppData\\Local", "Pictavo", "C:\\Users\\x\\AppData\\Local\\Pictavo"},
                    JoinCase{Flavour::Windows, "C:", "\\home", "C:\\home"},
                    JoinCase{Flavour::Windows, "C:", "out", "C:out"},
                    JoinCase{Flavour::Windows, "", "\\home", "\\home"},
                    JoinCase{Flavour::Windows, "D:\\Out\\", "a.ico", "D:\\Out\\a.ico"},
                    JoinCase{Flavour::Windows, "D:/Out/", "a.ico", "D:/Out/a.ico"},
                    JoinCase{Flavour::Posix, "/home/x", "Pictavo", "/home/x/Pictavo"},
                    JoinCase{Flavour::Posix, "/home/x/", "Pictavo", "/home/x/Pictavo"},
                    JoinCase{Flavour::Posix, "", "Pictavo", "Pictavo"}));

struct SplitCase {
    Flavour flavour;
    const char* path;
    const char* stem;
    const char* extension;
};

// The split returns the stem and the extension separately, and the stem keeps the whole folder
// part.
class SplitExtension : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitExtension, LeadingDotsStartNoExtension)
{
    const auto& c = GetParam();
    const auto parts = platform::path_split_extension(c.path, c.flavour);
    EXPECT_EQ(parts.stem, c.stem);
    EXPECT_EQ(parts.extension, c.extension);
}

// Only the last dot of the file name splits, so "archive.tar.gz" loses just ".gz", and a dot in a
// folder name never counts. Leading dots open no extension, so ".ico" and "..png" have none while
// ".a.png" has ".png". A trailing dot is itself the extension ".". On Posix a backslash is part of
// the file name.
INSTANTIATE_TEST_SUITE_P(Paths, SplitExtension,
    testing::Values(SplitCase{Flavour::Windows, "C:\\out\\a.ico", "C:\\out\\a", ".ico"},
                    SplitCase{Flavour::Windows, "C:\\out\\archive.tar.gz", "C:\\out\\archive.tar", ".gz"},
                    SplitCase{Flavour::Windows, "C:\\out\\README", "C:\\out\\README", ""},
                    SplitCase{Flavour::Windows, "C:\\out\\.ico", "C:\\out\\.ico", ""},
                    SplitCase{Flavour::Windows, "C:\\out\\..png", "C:\\out\\..png", ""},
                    SplitCase{Flavour::Windows, "C:\\my.dir\\file", "C:\\my.dir\\file", ""},
                    SplitCase{Flavour::Windows, "C:\\out\\name.", "C:\\out\\name", "."},
                    SplitCase{Flavour::Windows, "C:/out/.a.png", "C:/out/.a", ".png"},
                    SplitCase{Flavour::Posix, "/out/a.b.jpeg", "/out/a.b", ".jpeg"},
                    SplitCase{Flavour::Posix, "/out/.png", "/out/.png", ""},
                    SplitCase{Flavour::Posix, "/my.dir/file", "/my.dir/file", ""},
                    SplitCase{Flavour::Posix, "/out/x\\y.png", "/out/x\\y", ".png"},
                    SplitCase{Flavour::Posix, "/out/a.png.txt", "/out/a.png", ".txt"}));

struct PartCase {
    Flavour flavour;
    const char* path;
    const char* folder;
    const char* file_name;
};

class Parts : public testing::TestWithParam<PartCase> {};

TEST_P(Parts, FolderAndFileName)
{
    const auto& c = GetParam();
    EXPECT_EQ(platform::path_folder(c.path, c.flavour), c.folder);
    EXPECT_EQ(platform::path_file_name(c.path, c.flavour), c.file_name);
}

// The folder keeps its separator only at a root: "/" and "C:/" stay, and so does the share root
// "\\\\server\\share\\". A drive-relative "C:a.png" splits into "C:" and "a.png", and a bare name
// has the empty folder.
INSTANTIATE_TEST_SUITE_P(Paths, Parts,
    testing::Values(PartCase{Flavour::Windows, "C:/Pictures/a.png", "C:/Pictures", "a.png"},
                    PartCase{Flavour::Windows, "C:/a.png", "C:/", "a.png"},
                    PartCase{Flavour::Windows, "C:\\out\\sub\\a.ico", "C:\\out\\sub", "a.ico"},
                    PartCase{Flavour::Windows, "C:a.png", "C:", "a.png"},
                    PartCase{Flavour::Windows, "\\\\server\\share\\a.png", "\\\\server\\share\\", "a.png"},
                    PartCase{Flavour::Posix, "/home/x/a.png", "/home/x", "a.png"},
                    PartCase{Flavour::Posix, "/a.png", "/", "a.png"},
                    PartCase{Flavour::Posix, "a.png", "", "a.png"}));

struct UrlCase {
    Flavour flavour;
    std::string folder, url;
};

class FolderUrl : public testing::TestWithParam<UrlCase> {};

// A URL handler decodes what it is given: "#" would start a fragment, "?" a
// query, and "%" an escape, so each must arrive encoded to name the folder.
TEST_P(FolderUrl, IsAProperFileUrlThatNamesTheWholeFolder)
{
    EXPECT_EQ(platform::folder_url(GetParam().folder, GetParam().flavour), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(Paths, FolderUrl,
    testing::Values(UrlCase{Flavour::Windows, "D:\\Output", "file:///D:/Output"},
                    UrlCase{Flavour::Windows, "D:\\Bilder #1", "file:///D:/Bilder%20%231"},
                    UrlCase{Flavour::Windows, "D:/100% & more", "file:///D:/100%25%20%26%20more"},
                    UrlCase{Flavour::Windows, "c:\\Users\\J\xC3\xBCrgen\\Documents\\Pictavo\\",
                            "file:///c:/Users/J%C3%BCrgen/Documents/Pictavo"},
                    UrlCase{Flavour::Windows, "\\\\server\\share\\Out #2", "file://server/share/Out%20%232"},
                    UrlCase{Flavour::Posix, "/home/x/My Pictures/100%", "file:///home/x/My%20Pictures/100%25"},
                    UrlCase{Flavour::Posix, "/home/x/Gr\xC3\xBC\xC3\x9F" "e", "file:///home/x/Gr%C3%BC%C3%9Fe"},
                    UrlCase{Flavour::Posix, "/home/x/Bilder #1?", "file:///home/x/Bilder%20%231%3F"}));

} // namespace
