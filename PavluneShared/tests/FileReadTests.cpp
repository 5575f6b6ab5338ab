#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "Error.h"
#include "FileRead.h"
#include "TestFolder.h"
#include "UniqueFd.h"

using namespace pavlune;

namespace {

int errnoOfReading(int fd, std::size_t maxBytes) {
    try {
        (void)readAll(fd, maxBytes, "file");
        return 0;
    } catch (const SystemError& error) {
        return error.errnoValue();
    }
}

TEST(FileRead, ReadsAPlainFileUpToTheBound) {
    TestFolder folder;
    const auto path = folder.path() / "file";
    const std::string bytes = std::string(40000, 'x') + std::string("\0end", 4);
    std::ofstream(path, std::ios::binary) << bytes;

    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(readAll(fd.get(), bytes.size(), "file"), bytes);
    EXPECT_EQ(errnoOfReading(fd.get(), bytes.size() - 1), EFBIG);

    const UniqueFd empty(::open((folder.path() / "empty").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(readAll(empty.get(), 0, "empty"), "");
}

TEST(FileRead, BoundsWhatIsReadNotOnlyTheSizeSeenFirst) {
    // A file that gives more than its size said, as one growing while read does: /proc files
    // show a size of 0.
    const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(errnoOfReading(fd.get(), 16), EFBIG);
}

TEST(FileRead, RefusesWhatIsNotAPlainFile) {
    TestFolder folder;
    const UniqueFd directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(errnoOfReading(directory.get(), 1024), EISDIR);

    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for writing too, so neither the open nor a read could wait for a peer.
    const UniqueFd pipe(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(pipe);
    EXPECT_EQ(errnoOfReading(pipe.get(), 1024), EINVAL);
}

}  // namespace
