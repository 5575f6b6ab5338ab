// Upload files in the incoming folder: private, new, and gone when the request is over.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Error.h"
#include "TestFolder.h"
#include "UploadFile.h"

namespace pavlune {
namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Files are created with exact modes even under a permissive umask.
class UploadFileTest : public ::testing::Test {
protected:
    void SetUp() override { savedMask_ = ::umask(0); }
    void TearDown() override { ::umask(savedMask_); }

    TestFolder folder;

private:
    mode_t savedMask_ = 0;
};

TEST_F(UploadFileTest, IsAPrivateNewFileRemovedWhenTheRequestIsOver) {
    const std::filesystem::path incoming = folder.path() / ".incoming";
    std::filesystem::path first;
    {
        UploadFile upload(incoming);
        UploadFile other(incoming);
        first = upload.path();
        EXPECT_EQ(modeOf(incoming), 0700u);
        EXPECT_EQ(first.parent_path(), incoming);
        EXPECT_NE(first, other.path());
        const std::string name = first.filename().string();
        // "incoming-" + an upper-case UUID + ".dat"
        ASSERT_EQ(name.size(), 9u + 36u + 4u) << name;
        EXPECT_TRUE(name.starts_with("incoming-") && name.ends_with(".dat"));
        EXPECT_EQ(name.substr(9, 36).find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(modeOf(first), 0600u);

        const std::string text = "%PDF-1.7";
        upload.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        upload.close();
        std::ifstream file(first, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), text);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::is_empty(incoming));
}

TEST_F(UploadFileTest, TheIncomingFolderIsMadeAloneAndMustBeAFolder) {
    EXPECT_THROW(UploadFile(folder.path() / "missing" / ".incoming"), SystemError);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));

    std::ofstream(folder.path() / "plain-file") << "x";
    EXPECT_THROW(UploadFile(folder.path() / "plain-file"), SystemError);

    std::filesystem::create_directory(folder.path() / "elsewhere");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "link");
    EXPECT_THROW(UploadFile(folder.path() / "link"), SystemError);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "elsewhere"));
}

TEST_F(UploadFileTest, AFileMovedAwayIsLeftAlone) {
    const std::filesystem::path moved = folder.path() / "job.pdf";
    {
        UploadFile upload(folder.path() / ".incoming");
        upload.close();
        std::filesystem::rename(upload.path(), moved);
    }
    EXPECT_TRUE(std::filesystem::exists(moved));
}

}  // namespace
}  // namespace pavlune
