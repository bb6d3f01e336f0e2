// The Windows desktop services: the Documents folder from the registry and
// the Shell's file-manager window.
#include "platform/desktop.h"
#include "platform/desktop_win32.h"
#include "platform/platform_win32.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <windows.h>

using platform::win32::widen;

namespace {

// The key lives under HKEY_CURRENT_USER, so the tests change only the current user's "Personal"
// value.
constexpr const wchar_t* shell_folders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Gives the test the "Personal" value it needs and puts the old one back after.
class PersonalValue : public testing::Test {
protected:
    void SetUp() override
    {
        // RegCreateKeyExW opens the key, or creates it if it is absent. Either way SetUp has a
        // handle with query and set rights.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, shell_folders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        DWORD type = 0;
        DWORD size = 0;
        // The first query has no buffer and only learns the size. If the value is absent, saved_
        // stays empty, and TearDown then deletes whatever the test left.
        if (RegQueryValueExW(key_, L"Personal", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            ASSERT_EQ(RegQueryValueExW(key_, L"Personal", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
            saved_ = Saved{type, std::move(data)};
        }
    }
    void TearDown() override
    {
        // The old value is written back with its original type and bytes, so an old REG_EXPAND_SZ
        // stays REG_EXPAND_SZ.
        if (saved_)
            RegSetValueExW(key_, L"Personal", 0, saved_->type, saved_->data.data(),
                           static_cast<DWORD>(saved_->data.size()));
        else
            RegDeleteValueW(key_, L"Personal");
        RegCloseKey(key_);
    }

    void set(DWORD type, const std::string& text, bool terminated = true)
    {
        const std::wstring wide = widen(text);
        // The size is in bytes and counts the terminator only when asked. For example, "C:\\Docs"
        // is 7 wide characters, giving 16 bytes terminated or 14 unterminated.
        const auto size = static_cast<DWORD>((wide.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(RegSetValueExW(key_, L"Personal", 0, type, reinterpret_cast<const BYTE*>(wide.c_str()), size),
                  ERROR_SUCCESS);
    }
    void remove() { ASSERT_EQ(RegDeleteValueW(key_, L"Personal"), ERROR_SUCCESS); }

private:
    struct Saved {
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY key_ = nullptr;
    std::optional<Saved> saved_;
};

TEST_F(PersonalValue, EachCallReadsTheCurrentValue)
{
    set(REG_SZ, "C:\\Users\\x\\Documents");
    EXPECT_EQ(platform::documents_folder(), "C:\\Users\\x\\Documents");
    set(REG_SZ, "D:\\Moved \xE6\x96\x87\xE6\x9B\xB8");
    EXPECT_EQ(platform::documents_folder(), "D:\\Moved \xE6\x96\x87\xE6\x9B\xB8");
}

TEST_F(PersonalValue, TakenAsStoredWithoutExpansion)
{
    set(REG_EXPAND_SZ, "%USERPROFILE%\\Documents");
    // The REG_EXPAND_SZ type is not acted on: the %USERPROFILE% text is returned unexpanded, just
    // as it is for REG_SZ.
    EXPECT_EQ(platform::documents_folder(), "%USERPROFILE%\\Documents");
    set(REG_SZ, "%USERPROFILE%\\Documents");
    EXPECT_EQ(platform::documents_folder(), "%USERPROFILE%\\Documents");
}

TEST_F(PersonalValue, LongOrUnterminatedValuesArriveWhole)
{
    // At 403 characters, the path is longer than MAX_PATH, so a fixed MAX_PATH buffer would cut
    // it.
    const std::string long_folder = "C:\\" + std::string(400, 'd');
    set(REG_SZ, long_folder);
    EXPECT_EQ(platform::documents_folder(), long_folder);
    set(REG_SZ, "C:\\Docs", false);
    EXPECT_EQ(platform::documents_folder(), "C:\\Docs");
}

TEST_F(PersonalValue, MissingValueIsAnError)
{
    remove();
    try {
        platform::documents_folder();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        // The thrown error carries the registry's own Win32 code for the missing value.
        EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND);
        EXPECT_STRNE(error.what(), "");
    }
}

TEST_F(PersonalValue, ValueThatIsNoTextIsAnError)
{
    const DWORD number = 7;
    HKEY key = nullptr;
    // set() only writes text, so the key is opened here to store a REG_DWORD. TearDown still puts
    // the saved value back.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, shell_folders, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"Personal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    // A std::system_error also satisfies this, since it derives from std::runtime_error.
    EXPECT_THROW(platform::documents_folder(), std::runtime_error);
}

// ---------------------------------------------------------------------------
// The Shell: which items the window was asked to select.

class Shell : public testing::Test {
protected:
    // Both folders hold a b.png, but "only here.png" exists only in "other". The cases depend on
    // this layout.
    void SetUp() override
    {
        ScratchFolder::write(scratch_.path("a.png"), "a");
        ScratchFolder::write(scratch_.path("b.png"), "b");
        std::filesystem::create_directory(ScratchFolder::native(scratch_.path("other")));
        ScratchFolder::write(scratch_.path("other\\b.png"), "b");
        ScratchFolder::write(scratch_.path("other\\only here.png"), "c");
    }

    ScratchFolder scratch_;
};

struct SelectionCase {
    const char* name;
    // Each entry is appended to the root directly, so it starts with its own separator.
    std::vector<std::string> files; // relative to the scratch folder
    std::vector<std::string> selected;
};

void PrintTo(const SelectionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Selection : public Shell, public testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, MatchesExactNamesInTheFirstFilesFolder)
{
    std::vector<std::string> files;
    for (const auto& file : GetParam().files)
        files.push_back(scratch_.root() + file);
    // The result lists the names the Shell window was asked to select, all of them looked up in
    // the first file's folder.
    EXPECT_EQ(platform::win32::open_folder_selecting(files), GetParam().selected);
}

// OtherSpellings shows that '/', a doubled '\\' and "other\\.." all reach root names.
// LetterCaseDiffers selects nothing because matching is exact. In OtherFoldersMatchByName, "only
// here.png" has no match in the root, while b.png does. In OnlyTheFirstFoldersItems, the first
// file is in "other", so a.png in the root is dropped.
INSTANTIATE_TEST_SUITE_P(Shell, Selection,
    testing::Values(SelectionCase{"OneFile", {"\\a.png"}, {"a.png"}},
                    SelectionCase{"OtherSpellings", {"/a.png", "\\\\b.png", "\\other\\..\\a.png"},
                                  {"a.png", "b.png", "a.png"}},
                    SelectionCase{"LetterCaseDiffers", {"\\A.PNG"}, {}},
                    SelectionCase{"GivenTwiceSelectedTwice", {"\\b.png", "\\b.png"}, {"b.png", "b.png"}},
                    SelectionCase{"OtherFoldersMatchByName",
                                  {"\\a.png", "\\other\\b.png", "\\other\\only here.png"}, {"a.png", "b.png"}},
                    SelectionCase{"OnlyTheFirstFoldersItems", {"\\other\\only here.png", "\\a.png"},
                                  {"only here.png"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Shell, DeletedFileStillOpensTheFolderWithNothingSelected)
{
    // The folder still opens, with an empty selection, and showing a remaining file in it does not
    // throw.
    ASSERT_TRUE(DeleteFileW(widen(scratch_.path("a.png")).c_str()));
    EXPECT_EQ(platform::win32::open_folder_selecting({scratch_.path("a.png")}), std::vector<std::string>{});
    EXPECT_NO_THROW(platform::show_in_file_manager({scratch_.path("b.png")}));
}

TEST_F(Shell, MissingFolderIsAnErrorOfTheStep)
{
    // The missing folder must surface as a std::system_error whose message names "gone". A
    // FileManagerUnavailable counts as a failure here.
    try {
        platform::show_in_file_manager({scratch_.path("gone\\a.png")});
        FAIL() << "no error";
    } catch (const platform::FileManagerUnavailable& error) {
        FAIL() << "reported as a fault of the process: " << error.what();
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("gone"), std::string::npos) << error.what();
    }
}

TEST_F(Shell, EmptyListDoesNothing)
{
    // An empty list selects nothing and does not throw.
    EXPECT_EQ(platform::win32::open_folder_selecting({}), std::vector<std::string>{});
    EXPECT_NO_THROW(platform::show_in_file_manager({}));
}

} // namespace
