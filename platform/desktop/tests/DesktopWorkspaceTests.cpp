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

// xdg-open stood in by a script that writes down its argument. Qt remembers the opener it found
// for the whole run, so there is one for the test program.
class FakeOpener : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bin_ = new TestFolder();
        writeTextFile(bin_->path() / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$PAVLUNE_OPENED\"\n");
        ::chmod((bin_->path() / "xdg-open").c_str(), 0755);
        ::setenv("PATH", (bin_->path().string() + ":" + std::getenv("PATH")).c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete bin_;
        bin_ = nullptr;
    }
    void SetUp() override { record_.emplace("PAVLUNE_OPENED", opened_.c_str()); }

    // What was opened, once `count` programs have been started (or after five seconds).
    std::vector<std::string> opened(std::size_t count) {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            testing_support::drainEvents();
            lines.clear();
            const std::string text = readTextFile(opened_);
            std::size_t start = 0;
            for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
                lines.push_back(text.substr(start, end - start));
            }
            if (lines.size() >= count) break;
            QThread::msleep(10);
        }
        return lines;
    }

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
    const auto lines = opened(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "https://www.example.org/help?a=1");
    EXPECT_NE(lines[1].find("/tmp/some"), std::string::npos);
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
        EXPECT_NE(lines[0].find(file.parent_path().string()), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("report.pdf"), std::string::npos);
    }
}
