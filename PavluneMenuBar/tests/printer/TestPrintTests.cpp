#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>

#include <set>

#include "Localization.h"
#include "MenuBarTestSupport.h"
#include "PavluneConstants.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "TestFolder.h"
#include "TestProcess.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "printer/TestPrint.h"
#include "printer/TestPrintError.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

std::string tool(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
    const auto result = testprocess::run(argv, {}, scratch);
    EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    return result.out;
}

std::vector<std::filesystem::path> testPages() {
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(QDir::tempPath().toStdString())) {
        if (entry.path().filename().string().rfind("pavlune-test-print-", 0) == 0) pages.push_back(entry.path());
    }
    return pages;
}

// An lp of the test's own: a shell script with the given body; its arguments are written to "args".
std::string fakeLp(const TestFolder& folder, const std::string& body) {
    const auto lp = folder.path() / "lp";
    writeTextFile(lp, "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + (folder.path() / "args").string() + "'\n" +
                          "cp \"${@: -1}\" '" + (folder.path() / "printed.pdf").string() + "'\n" + body + "\n");
    ::chmod(lp.c_str(), 0755);
    return lp.string();
}

}  // namespace

TEST(TestPrintPage, IsOneA4PageWithTheThreeLinesInTheLanguageAndNothingElse) {
    for (const char* language : {"ja", "en"}) {
        SCOPED_TRACE(language);
        ScopedVariable lang("LANGUAGE", language);
        TestFolder scratch;
        const std::filesystem::path page = runTask(TestPrint::makeTestPDF());
        EXPECT_EQ(page.parent_path(), std::filesystem::path(QDir::tempPath().toStdString()));
        // Qt's expressions: g++ 12 at -O2 wrongly warns inside std::regex (GCC bug 105562).
        const QRegularExpression name(QRegularExpression::anchoredPattern(
            "pavlune-test-print-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.pdf"));
        EXPECT_TRUE(name.match(QString::fromStdString(page.filename().string())).hasMatch()) << page;
        struct stat status {};
        ASSERT_EQ(::stat(page.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        const std::string info = tool({"/usr/bin/pdfinfo", page.string()}, scratch.path());
        EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Page size:       595.28 x 841.89 pts (A4)"), std::string::npos) << info;
        for (const char* field : {"Producer:", "Creator:", "Title:", "CreationDate:", "Metadata Stream: yes"}) {
            EXPECT_EQ(info.find(field), std::string::npos) << field;
        }
        const std::string text = tool({"/usr/bin/pdftotext", "-layout", page.string(), "-"}, scratch.path());
        EXPECT_NE(text.find(PavluneConstants::testPrintTitle()), std::string::npos) << text;
        const std::string second =
            L("この用紙が iPhone / iPad のパヴルンアプリに届けば、このコンピューターからの印刷は正しく設定されています。");
        // The whole line is on the page: its last words too. (Some CJK fonts map a few ideographs
        // to radicals on extraction, so the ends are compared, not every character.)
        EXPECT_NE(text.find(second.substr(second.size() - 12)), std::string::npos) << text;
        EXPECT_NE(text.find("iPhone"), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(QDate::currentDate().year())), std::string::npos) << text;

        const std::string fonts = tool({"/usr/bin/pdffonts", page.string()}, scratch.path());
        std::istringstream lines(fonts);
        std::string line;
        int fontCount = 0;
        for (int n = 0; std::getline(lines, line); ++n) {
            if (n < 2 || line.empty()) continue;  // the table's heading
            ++fontCount;
            EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
        }
        EXPECT_GT(fontCount, 0) << fonts;
        std::filesystem::remove(page);
    }
}

TEST(TestPrintPage, TwoPagesInARowHaveTwoNames) {
    const auto first = runTask(TestPrint::makeTestPDF());
    const auto second = runTask(TestPrint::makeTestPDF());
    EXPECT_NE(first, second);
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST(TestPrintRun, HandsThePageToLpAndRemovesItOnEveryPath) {
    struct Case {
        const char* name;
        const char* body;      // of the fake lp; empty: no lp at all
        bool failed;           // TestPrintError expected
        const char* logLine;   // expected in app.log, or null
        std::chrono::milliseconds limit = TestPrint::lpTimeLimit;
    };
    const std::vector<Case> cases = {
        {"accepted", "echo 'request id is Pavlune-1 (1 file(s))'; exit 0", false, nullptr},
        {"refused", "echo 'lp: The printer or class does not exist.' >&2; exit 1",
         true, "Test print failed: lp: The printer or class does not exist."},
        // A chatty lp: a mebibyte on each pipe before it ends; nothing may wait on a full pipe.
        {"chatty", "head -c 1048576 /dev/zero | tr '\\0' 'x' >&2; head -c 1048576 /dev/zero; exit 2",
         true, "Test print failed: xxxx"},
        {"not UTF-8", "printf 'lp: \\xff\\xfe' >&2; exit 1", true, "Test print failed: "},
        // A scheduler that never answers: lp is ended after the limit and the print fails.
        {"hangs", "exec sleep 600", true, "Test print failed: lp did not end within", std::chrono::milliseconds(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string lp = fakeLp(folder, c.body);
        const int failuresBefore = menubartest::appLogCount("Test print failed: ");
        bool failed = false;
        try {
            runTask(TestPrint::run(lp, c.limit), std::chrono::seconds(30));
        } catch (const TestPrintError& error) {
            failed = true;
            EXPECT_EQ(error, TestPrintError::failed());
        }
        EXPECT_EQ(failed, c.failed);
        EXPECT_TRUE(testPages().empty());
        const std::string args = readTextFile(folder.path() / "args");
        EXPECT_EQ(args.substr(0, args.rfind('\n', args.size() - 2) + 1),
                  "-d\nPavlune\n-t\n" + PavluneConstants::testPrintTitle() + "\n");
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "printed.pdf"));
        EXPECT_EQ(menubartest::appLogCount("Test print failed: ") - failuresBefore, c.failed ? 1 : 0);
        if (c.logLine) {
            EXPECT_NE(menubartest::appLog().find(c.logLine), std::string::npos);
        }
        EXPECT_EQ(menubartest::appLog().find("\xff"), std::string::npos);
    }
}

TEST(TestPrintRun, AnLpThatCannotStartFailsAndLeavesNoPage) {
    EXPECT_THROW(runTask(TestPrint::run("/nonexistent/lp")), Error);
    EXPECT_TRUE(testPages().empty());
}

// The page is made exact by the PDF worker: a worker that does not serve fails the print before lp
// is run, says so in the log and leaves no page behind.
TEST(TestPrintRun, AWorkerThatFailsStopsThePrintBeforeLpAndLeavesNoPage) {
    TestFolder folder;
    const std::string lp = fakeLp(folder, "exit 0");
    PdfWorkerQueue::shared().setOptions(PdfWorkerClient::Options{"/bin/false", {}, {}});
    const int before = menubartest::appLogCount("Test page failed: ");
    EXPECT_THROW(runTask(TestPrint::run(lp), std::chrono::seconds(30)), TestPrintError);
    PdfWorkerQueue::shared().setOptions(PdfWorkerClient::Options{});
    EXPECT_EQ(menubartest::appLogCount("Test page failed: ") - before, 1);
    EXPECT_TRUE(testPages().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "args"));
}
