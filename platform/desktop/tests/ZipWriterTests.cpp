/*
 * Writes archives with ZipWriter into scratch folders and reads them back with zipinfo and unzip,
 * so the result is judged by other programs than the one that made it. Failures are provoked by a
 * file size limit and by a folder at the destination, after which the tests look at what is left
 * on disk. The last test asks the library loader for names that cannot work and reads its error
 * messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RunTask.h"
#include "TestFolder.h"
#include "ZipWriter.h"
#include "TestFiles.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

// Standard output of a tool, asserting it exits with 0.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // EXPECT is used because ASSERT returns without a value, which a function returning a string
    // does not allow.
    EXPECT_TRUE(process.waitForFinished());
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

ZipWriter sample() {
    ZipWriter writer;
    writer.addFolder("app");
    writer.addFile("app/app.log", "line one\n");
    writer.addFolder("printerd");
    writer.addFolder("empty");
    writer.addFile("system.txt", "app: 1\nLinux: x\nprinter installed: false");
    writer.addFile("big.bin", std::string(3 << 20, 'z'));
    return writer;
}

// The order of a directory listing is unspecified, so the names are sorted. A temporary file left
// beside the archive would show up here.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ZipWriter, WritesAnArchiveTheStandardToolsRead) {
    TestFolder folder;
    const auto destination = folder.path() / "logs.zip";
    runTask(sample().write(destination));

    // Entries are listed in the order they were added, and folders gain the trailing slash they
    // were added without.
    EXPECT_EQ(run("zipinfo", {"-1", q(destination)}), "app/\napp/app.log\nprinterd/\nempty/\nsystem.txt\nbig.bin\n");
    // Has unzip check every entry against its checksum; run() turns a bad exit status into a test
    // failure.
    run("unzip", {"-tq", q(destination)});
    EXPECT_EQ(run("unzip", {"-p", q(destination), "system.txt"}), "app: 1\nLinux: x\nprinter installed: false");
    EXPECT_LT(std::filesystem::file_size(destination), 100000u);  // compressed
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask includes the set-id and sticky bits, so those must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{"logs.zip"});
}

TEST(ZipWriter, ReplacesAFileOnlyOnceTheArchiveIsComplete) {
    TestFolder folder;
    const auto destination = folder.path() / "logs.zip";
    std::ofstream(destination) << "old archive";
    runTask(sample().write(destination));
    EXPECT_NE(readTextFile(destination), "old archive");
    run("unzip", {"-tq", q(destination)});

    // A write that fails midway (a file size limit, as a full disk would): the old file stays
    // byte for byte and nothing is left beside it.
    const auto before = readTextFile(destination);
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with EFBIG, which the writer can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered, so it can be raised again without privileges.
        small.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // A failed EXPECT does not leave the test, so the limit and the signal handler, which hold
        // for the whole process, are still put back.
        EXPECT_ANY_THROW(runTask(sample().write(destination)));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(readTextFile(destination), before);
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{"logs.zip"});
}

TEST(ZipWriter, AFolderAtTheDestinationIsAFailureAndStaysWhole) {
    TestFolder folder;
    const auto destination = folder.path() / "logs.zip";
    std::filesystem::create_directories(destination);
    std::ofstream(destination / "keep") << "mine";
    // The file inside shows that the folder was neither replaced nor emptied.
    EXPECT_ANY_THROW(runTask(sample().write(destination)));
    EXPECT_EQ(readTextFile(destination / "keep"), "mine");
    EXPECT_EQ(leftovers(folder.path()), std::vector<std::string>{"logs.zip"});
}

TEST(ZipWriter, ALibraryThatCannotBeLoadedIsAClearError) {
    struct Case {
        const char* soname;
        // Each part must occur in the message: the sentence naming the library, and the reason
        // given by the system's loader.
        std::vector<std::string> saying;
    };
    const Case cases[] = {
        {"libpavlune-absent.so.1", {"cannot load the ZIP library libpavlune-absent.so.1", "cannot open shared object file"}},
        // Loads, but is not libzip.
        {"libc.so.6", {"the ZIP library libc.so.6 has no zip_open", "undefined symbol: zip_open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        // Caught by hand because the message itself is examined. An exception of another type
        // escapes and fails the test.
        try {
            zip_detail::loadLibrary(c.soname);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            for (const std::string& part : c.saying) EXPECT_THAT(error.what(), testing::HasSubstr(part));
        }
    }
}
