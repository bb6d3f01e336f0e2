// A path holding a NUL names no file on any system. The system calls would
// read such a path only up to the NUL, so "photo\0.jpg" would act on "photo":
// every file service must refuse it instead.
#include "platform/platform.h"

#include "file_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

class NulPath : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("pictavo-nul-" + std::to_string(std::random_device()()));
        fs::create_directories(root_);
        std::ofstream(path("photo"), std::ios::binary) << "keep";
        fs::create_directory(path("folder"));
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (root_ / name).string(); }
    // The name given, then a NUL and the rest.
    std::string with_nul(const std::string& name, const std::string& rest) const
    {
        return path(name) + std::string(1, '\0') + rest;
    }
    std::vector<std::string> entries() const { return ::entries(root_.string()); }

    fs::path root_;
};

TEST_F(NulPath, QueriesFindNothing)
{
    for (const std::string& name : {with_nul("photo", ".jpg"), with_nul("folder", "")}) {
        EXPECT_FALSE(platform::exists(name));
        EXPECT_FALSE(platform::entry_exists(name));
        EXPECT_FALSE(platform::is_regular_file(name));
        EXPECT_EQ(platform::file_size(name), std::nullopt);
    }
}

// Where the name before the NUL is free, acting on it would create a file or
// folder there; where it is taken, would read or replace it.
TEST_F(NulPath, FileServicesRefuseItAndTouchNothing)
{
    const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    const std::pair<std::string, std::string> errors[] = {
        {"photo", error_of([&] { platform::canonical_path(with_nul("photo", ".jpg")); })},
        {"photo", error_of([&] { platform::InputFile file(with_nul("photo", ".jpg")); })},
        {"fresh", error_of([&] { platform::make_folders(with_nul("fresh", "/sub")); })},
        {"fresh", error_of([&] { platform::publish_file(with_nul("fresh", ".ico"), bytes); })},
        {"photo", error_of([&] { platform::publish_file(with_nul("photo", ".ico"), bytes); })},
        {"fresh", error_of([&] { platform::replace_file(with_nul("fresh", ""), bytes); })},
        {"photo", error_of([&] { platform::replace_file(with_nul("photo", ""), bytes); })},
    };
    for (const auto& [name, error] : errors) {
        // The whole path is named, its NUL shown as \0.
        EXPECT_NE(error.find(path(name) + "\\0"), std::string::npos) << error;
    }
    EXPECT_EQ(read_file(path("photo")), "keep");
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "photo"}));
}

} // namespace
