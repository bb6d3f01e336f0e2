// Input files as every system reads them: a regular file whole, a folder and
// a missing file refused. What each system refuses besides (named pipes,
// devices) is tested beside its half of the platform layer.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class InputFile : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() /
                ("pictavo-input-" + std::to_string(std::random_device()()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    fs::path root_;
};

TEST_F(InputFile, ReadsARegularFileWhole)
{
    std::ofstream(path("a.png"), std::ios::binary) << "0123456789";
    platform::InputFile file(path("a.png"));
    EXPECT_EQ(file.size(), 10u);
    std::vector<std::uint8_t> buffer(4);
    EXPECT_EQ(file.read(buffer), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");
    buffer.resize(16);
    EXPECT_EQ(file.read(buffer), 6u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "456789");
    EXPECT_EQ(file.read(buffer), 0u);
}

TEST_F(InputFile, RefusesAFolder)
{
    fs::create_directory(path("folder.png"));
    try {
        platform::InputFile file(path("folder.png"));
        ADD_FAILURE() << "the folder was opened";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()), "'" + path("folder.png") + "': Is a directory");
    }
}

TEST_F(InputFile, MissingFileIsTheSystemsError)
{
    EXPECT_THROW(platform::InputFile file(path("missing.png")), std::system_error);
}

} // namespace
