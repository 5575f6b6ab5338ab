#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DiagnosticLog.h"
#include "Error.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace probe {
struct Failure : std::exception {
    const char* what() const noexcept override { return "probe failed"; }
};
}  // namespace probe

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// "2026-03-01T09:15:07.042Z": '0' in the mask stands for a digit.
bool isTimestamp(std::string_view text) {
    constexpr std::string_view mask = "0000-00-00T00:00:00.000Z";
    if (text.size() != mask.size()) return false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const bool ok = mask[i] == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == mask[i];
        if (!ok) return false;
    }
    return true;
}

std::string pidPart() { return " [" + std::to_string(::getpid()) + "] "; }

// Asserts the first line is "<time> [<pid>] <message>" and returns what follows it.
std::string afterHead(const std::string& entry, const std::string& message) {
    EXPECT_TRUE(isTimestamp(entry.substr(0, 24))) << entry;
    const std::string head = pidPart() + message;
    EXPECT_EQ(entry.substr(24, head.size()), head);
    return entry.size() > 24 + head.size() ? entry.substr(24 + head.size()) : std::string();
}

const std::string kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // one grapheme
const std::string kEllipsisTruncated = "\xE2\x80\xA6(truncated)";

}  // namespace

TEST(DiagnosticLogEntry, LineShapeWithAndWithoutErrors) {
    EXPECT_EQ(afterHead(DiagnosticLog::composeEntry("Job stored", nullptr), "Job stored"), "");

    const Error plain("PavluneShared.TestError", "it broke", "TestDomain", 7);
    EXPECT_EQ(afterHead(DiagnosticLog::composeEntry("Saving failed", &plain), "Saving failed"),
              "\n  error: PavluneShared.TestError: it broke (domain=TestDomain errno=7)");

    const Error wrapped("PavluneShared.TestError", "could not save", "TestDomain", 3,
                        std::make_shared<Error>("X", "No space left on device", "NSPOSIXErrorDomain", 28));
    EXPECT_EQ(afterHead(DiagnosticLog::composeEntry("Saving failed", &wrapped), "Saving failed"),
              "\n  error: PavluneShared.TestError: could not save (domain=TestDomain errno=3)"
              "\n  underlying: NSPOSIXErrorDomain 28 No space left on device");

    const std::runtime_error standard("boom");
    EXPECT_EQ(afterHead(DiagnosticLog::composeEntry("m", &standard), "m"),
              "\n  error: std::runtime_error: boom (domain=std errno=0)");

    // The dynamic type is named, not the static type of the pointer.
    const probe::Failure failure;
    const std::exception* asBase = &failure;
    EXPECT_EQ(afterHead(DiagnosticLog::composeEntry("m", asBase), "m"),
              "\n  error: probe::Failure: probe failed (domain=std errno=0)");
}

TEST(DiagnosticLogEntry, ErrorTextIsRedactedToo) {
    const Error error("PavluneShared.TestError", "refused Bearer abc123", "TestDomain", 1);
    const std::string entry = DiagnosticLog::composeEntry("GET https://h/p?token=abc123", &error);
    EXPECT_EQ(entry.find("abc123"), std::string::npos) << entry;
}

TEST(DiagnosticLogEntry, TimeIsUtcWhateverTheLocalZone) {
    std::time_t before = 0;
    std::string entry;
    {
        const ScopedVariable zone("TZ", "JST-9");
        ::tzset();
        before = std::time(nullptr);
        entry = DiagnosticLog::composeEntry("x", nullptr);
    }
    ::tzset();

    struct tm parsed {};
    ASSERT_NE(::strptime(entry.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr);
    EXPECT_LE(std::llabs(static_cast<long long>(::timegm(&parsed) - before)), 60) << entry;
}

TEST(DiagnosticLogEntry, LongEntriesAreCutAtUserPerceivedCharacters) {
    const std::size_t prefix = DiagnosticLog::composeEntry("", nullptr).size();
    const std::size_t limit = DiagnosticLog::maxEntryCharacters;

    const std::string cut = DiagnosticLog::composeEntry(std::string(70000 - prefix, 'x'), nullptr);
    EXPECT_EQ(cut.substr(prefix), std::string(limit - prefix, 'x') + kEllipsisTruncated);

    const std::string exact = DiagnosticLog::composeEntry(std::string(limit - prefix, 'x'), nullptr);
    EXPECT_EQ(exact.size(), limit);
    EXPECT_EQ(exact.find("truncated"), std::string::npos);

    // Graphemes of several code points at the cut stay whole.
    for (const std::string& grapheme : {kFamily, std::string("e\xCC\x81\xCC\xA3")}) {
        const std::string inside =
            DiagnosticLog::composeEntry(std::string(limit - 1 - prefix, 'x') + grapheme + "yyyy", nullptr);
        EXPECT_EQ(inside.substr(prefix), std::string(limit - 1 - prefix, 'x') + grapheme + kEllipsisTruncated);
        const std::string outside =
            DiagnosticLog::composeEntry(std::string(limit - prefix, 'x') + grapheme + "yyyy", nullptr);
        EXPECT_EQ(outside.substr(prefix), std::string(limit - prefix, 'x') + kEllipsisTruncated);
    }
}

TEST(DiagnosticLogEntry, SecretAcrossTheCutIsStillRedacted) {
    const std::size_t prefix = DiagnosticLog::composeEntry("", nullptr).size();
    // Cut first, the token's first dot would fall inside and its second outside: no longer a token.
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
    const std::size_t padding = DiagnosticLog::maxEntryCharacters - 26 - prefix;
    const std::string entry = DiagnosticLog::composeEntry(std::string(padding, 'x') + " " + jwt + " tail", nullptr);
    EXPECT_EQ(entry.substr(prefix), std::string(padding, 'x') + " <jwt-redacted> tail");
}

namespace {

class DiagnosticLogFiles : public ::testing::Test {
protected:
    TestFolder folder;
    DiagnosticLog log{folder.path()};
    fs::path file(const std::string& name) const { return folder.path() / name; }

    // The byte count of an entry written with `message` (the time stamp has a fixed width).
    static std::size_t entryBytes(const std::string& message) {
        return DiagnosticLog::composeEntry(message, nullptr).size() + 1;
    }
};

}  // namespace

TEST_F(DiagnosticLogFiles, CreatesFolderAndOwnerOnlyFile) {
    DiagnosticLog nested(folder.path() / "a" / "b");
    const mode_t savedMask = ::umask(0277);
    nested.write("app.log", "first");
    ::umask(savedMask);
    nested.write("app.log", "second");

    const auto written = lines(readTextFile(folder.path() / "a" / "b" / "app.log"));
    ASSERT_EQ(written.size(), 2u);
    afterHead(written[0], "first");
    afterHead(written[1], "second");
    EXPECT_EQ(readTextFile(folder.path() / "a" / "b" / "app.log").back(), '\n');
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() / "a" / "b" / "app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DiagnosticLogFiles, RotatesOnlyPastTheLimit) {
    const std::string message = "boundary entry";
    for (const auto& [over, rotates] : {std::pair<std::size_t, bool>{0, false}, {1, true}}) {
        SCOPED_TRACE(over);
        TestFolder own;
        DiagnosticLog boundaryLog(own.path());
        const std::string old(DiagnosticLog::maxFileBytes - entryBytes(message) + over, 'o');
        writeTextFile(own.path() / "api.log", old);

        boundaryLog.write("api.log", message);

        const std::string current = readTextFile(own.path() / "api.log");
        EXPECT_EQ(fs::exists(own.path() / "api.log.1"), rotates);
        if (rotates) {
            EXPECT_EQ(readTextFile(own.path() / "api.log.1"), old);
            EXPECT_EQ(current.size(), entryBytes(message));
        } else {
            EXPECT_EQ(current.size(), DiagnosticLog::maxFileBytes);
            EXPECT_EQ(current.substr(0, old.size()), old);
        }
        afterHead(current.substr(current.size() - entryBytes(message)), message);
    }
}

TEST_F(DiagnosticLogFiles, RotationShiftsGenerations) {
    const std::string full(DiagnosticLog::maxFileBytes, 'c');
    writeTextFile(file("app.log"), full);
    writeTextFile(file("app.log.1"), "g1");
    writeTextFile(file("app.log.2"), "g2");
    writeTextFile(file("app.log.3"), "g3");
    log.write("app.log", "new");
    EXPECT_EQ(readTextFile(file("app.log.1")), full);
    EXPECT_EQ(readTextFile(file("app.log.2")), "g1");
    EXPECT_EQ(readTextFile(file("app.log.3")), "g2");
    EXPECT_FALSE(fs::exists(file("app.log.4")));
    afterHead(readTextFile(file("app.log")), "new");

    writeTextFile(file("printerd.log"), full);
    log.write("printerd.log", "new");
    EXPECT_EQ(readTextFile(file("printerd.log.1")), full);
    EXPECT_FALSE(fs::exists(file("printerd.log.2")));
    EXPECT_FALSE(fs::exists(file("printerd.log.3")));
    afterHead(readTextFile(file("printerd.log")), "new");
}

TEST_F(DiagnosticLogFiles, OversizedEntryShiftsGenerationsWhenCurrentFileIsMissing) {
    writeTextFile(file("setup.log.1"), "g1");
    writeTextFile(file("setup.log.2"), "g2");
    // 40,000 characters of 17 bytes each: under the character cut, over the file limit.
    std::string message;
    for (int i = 0; i < 40000; ++i) message += "a\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81\xCC\x81";
    log.write("setup.log", message);

    EXPECT_FALSE(fs::exists(file("setup.log.1")));
    EXPECT_EQ(readTextFile(file("setup.log.2")), "g1");
    EXPECT_EQ(readTextFile(file("setup.log.3")), "g2");
    const std::string current = readTextFile(file("setup.log"));
    EXPECT_GT(current.size(), DiagnosticLog::maxFileBytes);
    afterHead(current, message);
}

TEST_F(DiagnosticLogFiles, DoesNotWriteThroughPlantedLinks) {
    writeTextFile(file("target.txt"), "keep");
    fs::create_symlink(file("target.txt"), file("app.log"));
    fs::create_symlink(file("created-through-link"), file("auth.log"));
    fs::create_hard_link(file("target.txt"), file("setup.log"));

    log.write("app.log", "entry");
    log.write("auth.log", "entry");
    log.write("setup.log", "entry");

    EXPECT_EQ(readTextFile(file("target.txt")), "keep");
    EXPECT_TRUE(fs::is_symlink(file("app.log")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("created-through-link"))));
}

TEST_F(DiagnosticLogFiles, PlantedFifoDoesNotBlock) {
    ASSERT_EQ(::mkfifo(file("bridge.log").c_str(), 0600), 0);
    log.write("bridge.log", "entry");  // returning at all is the test
    EXPECT_TRUE(fs::is_fifo(file("bridge.log")));
}

TEST_F(DiagnosticLogFiles, FailuresReturnNormallyWithNothingWritten) {
    writeTextFile(file("plain"), "x");
    DiagnosticLog underAFile(file("plain") / "logs");
    underAFile.write("app.log", "entry");
    EXPECT_EQ(readTextFile(file("plain")), "x");

    fs::create_directory(file("api.log"));
    log.write("api.log", "entry");
    EXPECT_TRUE(fs::is_empty(file("api.log")));

    TestFolder other;
    DiagnosticLog nested(other.path() / "logs");
    nested.write("../escaped.log", "entry");
    nested.write("", "entry");
    EXPECT_FALSE(fs::exists(other.path() / "escaped.log"));
    EXPECT_FALSE(fs::exists(other.path() / "logs"));
}

namespace {

// Standard error sent to a file for one scope.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }
    std::string text() {
        restore();
        return readTextFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

}  // namespace

TEST_F(DiagnosticLogFiles, AReportingLogSaysOnceOnStandardErrorThatItCannotWrite) {
    fs::create_directory(file("printerd.log"));  // anything the writer cannot append to
    {
        CapturedStandardError captured(folder.path() / "stderr.txt");
        log.write("printerd.log", "lost quietly: nobody asked for reports");
        EXPECT_EQ(captured.text(), "");
    }
    log.reportWriteFailures("pavlune-printerd");
    CapturedStandardError captured(folder.path() / "stderr.txt");
    for (int i = 0; i < 3; ++i) log.write("printerd.log", "lost");
    log.write("other.log", "written");
    log.write("printerd.log", "lost");  // once, whatever came between
    EXPECT_EQ(captured.text(), "pavlune-printerd: cannot write the log " + file("printerd.log").string() +
                                   ": Is a directory\n");
    EXPECT_NE(readTextFile(file("other.log")).find("written"), std::string::npos);
}

TEST_F(DiagnosticLogFiles, ListsLogFilesAndGenerationsByName) {
    for (const char* name :
         {"app.log", "app.log.1", "notes.txt", "x.log.bak", "api.log.2", "api.log", "app.log.x", "app.log."}) {
        writeTextFile(file(name), "");
    }
    EXPECT_EQ(log.logFiles(), (std::vector<fs::path>{file("api.log"), file("api.log.2"), file("app.log"),
                                                     file("app.log.1")}));
    EXPECT_TRUE(DiagnosticLog(folder.path() / "missing").logFiles().empty());
}

TEST_F(DiagnosticLogFiles, ConcurrentWritersNeitherInterleaveNorLoseEntries) {
    // About 1.2 MB in all: two or three rotations, so every entry is still in one of the generations.
    constexpr int threads = 8;
    constexpr int perThread = 250;
    const std::string padding(560, 'p');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < perThread; ++n) {
                log.write("bridge.log", "thread " + std::to_string(t) + " entry " + std::to_string(n) + " " + padding);
            }
        });
    }
    for (auto& worker : workers) worker.join();

    std::vector<std::string> written;
    for (const char* name : {"bridge.log.3", "bridge.log.2", "bridge.log.1", "bridge.log"}) {
        if (!fs::exists(file(name))) continue;
        EXPECT_LE(fs::file_size(file(name)), DiagnosticLog::maxFileBytes) << name;
        for (std::string& line : lines(readTextFile(file(name)))) written.push_back(std::move(line));
    }
    ASSERT_EQ(written.size(), static_cast<std::size_t>(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const std::string& line : written) {
        ASSERT_TRUE(isTimestamp(line.substr(0, 24))) << line;
        const std::string rest = line.substr(24 + pidPart().size());
        int t = -1;
        int n = -1;
        char tail[600] = {};
        ASSERT_EQ(std::sscanf(rest.c_str(), "thread %d entry %d %599s", &t, &n, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(n, next[t]++) << line;  // each thread's entries in its own order
        EXPECT_EQ(std::string(tail), padding) << line;
    }
}

TEST(DiagnosticLogShared, InstancesUseTheirFolders) {
    ::setenv("PAVLUNE_TEST_LOGS", "1", 1);
    EXPECT_EQ(DiagnosticLog::app().logDirectory(), fs::temp_directory_path() / "pavlune-test-logs");
    EXPECT_EQ(DiagnosticLog::daemon().logDirectory(), fs::path("/var/log/pavlune"));
    EXPECT_EQ(&DiagnosticLog::app(), &DiagnosticLog::app());
}
