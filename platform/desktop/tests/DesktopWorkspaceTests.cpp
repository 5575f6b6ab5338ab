/*
 * Runs DesktopWorkspace against a scripted xdg-open and a private session bus, and judges it by
 * what reaches them. The script appends its argument to the file named by PAVLUNE_OPENED and its
 * process id to a second file beside that one. The openers are separate processes that end in
 * their own time, so the tests poll these files while draining the Qt event loop. The script is
 * put at the front of PATH once for the suite, while each test has its own folder and so starts
 * with an empty record.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDBusMessage>
#include <QThread>

#include "DesktopWorkspace.h"
#include "PrivateSessionBus.h"
#include "RunTask.h"
#include "ScopedVariable.h"

using namespace pavlune;

namespace {

// xdg-open stood in by a script that writes down its argument and its process id, and fails as
// xdg-open does when it finds no browser for an address that says "no-browser". Qt remembers the
// opener it found for the whole run, so there is one for the test program.
class FakeOpener : public ::testing::Test {
protected:
    // Has to run before the first URL is opened, so that Qt's search of PATH meets the script
    // first. The old PATH stays behind the new folder, which keeps other programs reachable.
    static void SetUpTestSuite() {
        bin_ = new TestFolder();
        // PAVLUNE_OPENED is read when the script runs, not when it is written, so one script
        // serves every test's own record. The address is written before the exit status is chosen,
        // so a failing opener leaves its line too.
        writeTextFile(bin_->path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$PAVLUNE_OPENED\"\n"
                                                 "echo $$ >> \"$PAVLUNE_OPENED.pids\"\n"
                                                 "case \"$1\" in *no-browser*) exit 3 ;; esac\n");
        ::chmod((bin_->path() / "xdg-open").c_str(), 0755);
        ::setenv("PATH", (bin_->path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bin_;
        bin_ = nullptr;
    }
    // opened_ is a different path for each fixture object, so the variable is set anew for each
    // test, before any opener can start.
    void SetUp() override { record_.emplace("PAVLUNE_OPENED", opened_.c_str()); }

    // What was opened, once `count` programs have been started (or after five seconds).
    std::vector<std::string> opened(std::size_t count) {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            // The callbacks and the collecting of ended processes depend on the event loop, which
            // nothing else runs during this wait.
            testing_support::drainEvents();
            lines.clear();
            const std::string text = readTextFile(opened_);
            std::size_t start = 0;
            // Only text closed by a newline counts as a line, so an address still being written is
            // not taken: "a\nb" gives just "a" until the second newline arrives.
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                lines.push_back(text.substr(start, end - start));
            }
            if (lines.size() >= count) break;
            QThread::msleep(10);
        }
        // After the time limit this may hold fewer lines than asked for, so callers check the size
        // before they index.
        return lines;
    }

    // Declared before opened_, whose initialiser reads this folder's path.
    TestFolder folder_;
    std::filesystem::path opened_ = folder_.path() / "opened";
    std::optional<ScopedVariable> record_;
    static inline TestFolder* bin_ = nullptr;
};

}  // namespace

TEST_F(FakeOpener, OpensWebAddressesAndFiles) {
    PrivateSessionBus session;
    DesktopWorkspace workspace(session.bus());
    EXPECT_TRUE(workspace.openUrl(QUrl(QStringLiteral("https://www.example.org/help?a=1"))));
    EXPECT_TRUE(workspace.openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/some file.pdf"))));
    EXPECT_FALSE(workspace.openUrl(QUrl(QStringLiteral("relative/path"))));
    EXPECT_FALSE(workspace.openUrl(QUrl()));
    // The two refused addresses above add nothing to the record, so two lines are all that is
    // waited for.
    const auto lines = opened(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "https://www.example.org/help?a=1");
    // Compared only up to the space, so the test does not settle whether the opener gets it as a
    // space or as %20.
    EXPECT_NE(lines[1].find("/tmp/some"), std::string::npos);
}

// The opener's exit status says whether anything opened: a failure is reported once it ends, a
// success never; an address that cannot be opened at all is reported at once.
TEST_F(FakeOpener, ReportsAnOpenerThatFoundNoBrowser) {
    PrivateSessionBus session;
    DesktopWorkspace workspace(session.bus());
    int failures = 0;
    workspace.openUrlReportingFailure(QUrl(QStringLiteral("https://www.example.org/no-browser")), [&] { ++failures; });
    // The script's status 3 is known only after it has ended and the event loop has run, so the
    // callback comes during this wait, not during the call above.
    for (int i = 0; i < 500 && failures == 0; ++i) {
        testing_support::drainEvents();
        QThread::msleep(10);
    }
    EXPECT_EQ(failures, 1);

    workspace.openUrlReportingFailure(QUrl(QStringLiteral("https://www.example.org/fine")), [&] { ++failures; });
    // The record still holds the no-browser line, so the second line is the one for this address.
    ASSERT_EQ(opened(2).size(), 2u);
    // Until the opener has ended and been collected: its process entry goes only then.
    std::string pid;
    for (int i = 0; i < 500; ++i) {
        const std::string pids = readTextFile(opened_.string() + ".pids");
        // Takes the second line of the process ids: in "812\n815\n" the first newline is at 3,
        // second is 4 and pid is "815". With no newline yet, npos + 1 wraps to 0; an empty file
        // then gives an empty pid.
        const auto second = pids.find('\n') + 1;
        pid = second < pids.size() ? pids.substr(second, pids.find('\n', second) - second) : std::string();
        // The closing newline shows that the number is complete; half of a process id could name a
        // process that does not exist and end the wait too early.
        if (!pid.empty() && pids.back() == '\n' && !std::filesystem::exists("/proc/" + pid)) break;
        testing_support::drainEvents();
        QThread::msleep(10);
    }
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid));
    // One more round delivers a callback that may have been queued as the process was collected,
    // so the unchanged count means something.
    testing_support::drainEvents();
    EXPECT_EQ(failures, 1);

    workspace.openUrlReportingFailure(QUrl(QStringLiteral("relative/path")), [&] { ++failures; });
    // Checked without draining events first: the callback has to come from within the call itself.
    EXPECT_EQ(failures, 2);
}

TEST_F(FakeOpener, RevealsThroughTheFileManagerElseOpensTheFolder) {
    const auto file = folder_.path() / "docs" / "report.pdf";
    std::filesystem::create_directories(file.parent_path());
    writeTextFile(file, "%PDF");
    {
        PrivateSessionBus session;
        const auto log = session.mock(QStringLiteral("org.freedesktop.FileManager1"),
                                      {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1"});
        // The mock has to know ShowItems before reveal asks for it. Its signature "ass" is an
        // array of strings followed by one string. The call blocks until the mock has replied.
        QDBusMessage add = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                          QStringLiteral("/org/freedesktop/FileManager1"),
                                                          QStringLiteral("org.freedesktop.DBus.Mock"),
                                                          QStringLiteral("AddMethod"));
        add << QString() << QStringLiteral("ShowItems") << QStringLiteral("ass") << QString() << QString();
        ASSERT_EQ(session.bus().call(add).type(), QDBusMessage::ReplyMessage);

        DesktopWorkspace workspace(session.bus());
        workspace.reveal(QString::fromStdString(file.string()));
        std::vector<std::string> calls;
        for (int i = 0; i < 500 && calls.empty(); ++i) {
            testing_support::drainEvents();
            calls = PrivateSessionBus::calls(log, "ShowItems");
            QThread::msleep(10);
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].find("file://" + file.string()), std::string::npos) << calls[0];
        // Gives an opener started in addition time to write its line; without the pause an empty
        // record would prove little.
        QThread::msleep(200);
        testing_support::drainEvents();
        EXPECT_TRUE(readTextFile(opened_).empty());
    }
    {
        PrivateSessionBus session;  // no file manager on this one
        DesktopWorkspace workspace(session.bus());
        workspace.reveal(QString::fromStdString(file.string()));
        const auto lines = opened(1);
        ASSERT_EQ(lines.size(), 1u);
        // The opener is given the folder that holds the file, and the file's own name must not
        // appear in the address.
        EXPECT_NE(lines[0].find(file.parent_path().string()), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("report.pdf"), std::string::npos);
    }
}
