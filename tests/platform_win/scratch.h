/*
 * ScratchFolder gives one running test its own folder under the Windows temp path, named from the
 * process id, suite name and test name, and removes it in its destructor. Tests handle UTF-8
 * strings, while std::filesystem needs wide paths, so each helper converts through
 * platform::win32's widen and narrow. It reads gtest's current test info, so it must be
 * constructed while a test is running.
 */
#pragma once
// A fresh folder for one test, removed afterwards, with small file helpers.
// Paths are UTF-8 like the platform layer's.

#include "platform/platform_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

class ScratchFolder {
public:
    ScratchFolder()
    {
        wchar_t temp[MAX_PATH + 1];
        // GetTempPathW returns the length without the terminator, and the wstring is built from
        // exactly that many characters.
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "pictavo-" + std::to_string(GetCurrentProcessId()) + "-" + test->test_suite_name() + "-" +
                           test->name();
        // Parameterized suite and test names contain '/', which would otherwise make nested
        // folders.
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = std::filesystem::path(std::wstring(temp, length)) / platform::win32::widen(name);
        // Clearing first removes anything a crashed earlier run with the same process id left
        // behind.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string root() const { return platform::win32::narrow(root_.wstring()); }
    // The name may itself hold subfolders, as in "other\\b.png".
    std::string path(const std::string& name) const { return root() + "\\" + name; }
    static std::filesystem::path native(const std::string& path) { return platform::win32::widen(path); }

    static void write(const std::string& file, const std::string& text)
    {
        std::ofstream out(native(file), std::ios::binary);
        out << text;
        // An ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_TRUE(out.good()) << file;
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(native(file), std::ios::binary);
        // For a file that can't be opened, the iterator range is empty, so the result is "".
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The names in the folder, sorted, hidden ones included.
    std::vector<std::string> entries(const std::string& sub = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? root_ : root_ / native(sub)))
            names.push_back(platform::win32::narrow(entry.path().filename().wstring()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path root_;
};
