#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QTimeZone>

#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Localization.h"
#include "RecordingWorkspace.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "printer/DaemonClient.h"
#include "printer/DaemonClientError.h"
#include "tools/LogExporter.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

std::string tool(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished());
    if (status != nullptr) *status = process.exitCode();
    return process.readAllStandardOutput().toStdString();
}

class ChosenFile final : public FileChooser {
public:
    explicit ChosenFile(std::optional<QString> answer) : answer_(std::move(answer)) {}
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString dialogTitle, QString proposedName, QString mimeType) override {
        title = dialogTitle;
        proposed = proposedName;
        type = mimeType;
        co_return answer_;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
    QString title;
    QString proposed;
    QString type;

private:
    std::optional<QString> answer_;
};

using Logs = std::map<std::string, std::string>;

// The daemon as the exporter sees it: fixed logs, or a failure.
class LogsDaemon final : public DaemonConnecting {
public:
    explicit LogsDaemon(std::map<std::string, std::string> logs) : logs_(std::move(logs)) {}
    void connect() override {}
    QCoro::Task<DaemonStatus> status() override { co_return DaemonStatus{}; }
    QCoro::Task<std::map<std::string, std::string>> collectLogs() override { co_return logs_; }
    QCoro::Task<std::vector<ReceivedJob>> pendingJobs() override { co_return {}; }
    QCoro::Task<> copyDocument(std::string, std::filesystem::path) override { co_return; }
    QCoro::Task<> finishJob(std::string) override { co_return; }

private:
    std::map<std::string, std::string> logs_;
};

class LogExporterTest : public ::testing::Test {
protected:
    void exportTo(DaemonConnecting& daemon, std::optional<std::filesystem::path> destination) {
        ChosenFile files(destination ? std::optional<QString>(QString::fromStdString(destination->string())) : std::nullopt);
        runTask(LogExporter::exportLogs(daemon, {files, alerts, workspace, appLog}));
        // Our own title, as the menu item names the export.
        EXPECT_EQ(files.title, QString::fromStdString(L("ログを書き出す")));
        EXPECT_FALSE(files.title.isEmpty());
        EXPECT_TRUE(files.proposed.startsWith("Pavlune-Logs-"));
        EXPECT_EQ(files.type, "application/zip");
    }
    std::string entries(const std::filesystem::path& archive) {
        int status = -1;
        tool("unzip", {"-tq", QString::fromStdString(archive.string())}, &status);
        EXPECT_EQ(status, 0) << "unzip -t";
        return tool("zipinfo", {"-1", QString::fromStdString(archive.string())});
    }
    std::string entry(const std::filesystem::path& archive, const char* name) {
        return tool("unzip", {"-p", QString::fromStdString(archive.string()), name});
    }

    TestFolder logs;
    TestFolder out;
    DiagnosticLog appLog{logs.path()};
    ScriptedAlertPresenter alerts;
    RecordingWorkspace workspace;
};

}  // namespace

TEST_F(LogExporterTest, WithoutTheDaemonTheArchiveHoldsTheAppLogsAndWhyTheDaemonsAreMissing) {
    appLog.write("app.log", "first entry");
    appLog.write("api.log", "an api entry");
    TestFolder sockets;
    DaemonClient daemon(nullptr, sockets.path() / "none.sock", {::getuid()});
    const auto archive = out.path() / "logs.zip";
    exportTo(daemon, archive);

    EXPECT_EQ(entries(archive), "app/\napp/api.log\napp/app.log\nprinterd/\nprinterd/unavailable.txt\nsystem.txt\n");
    EXPECT_NE(entry(archive, "app/app.log").find("first entry"), std::string::npos);
    const std::string unavailable = entry(archive, "printerd/unavailable.txt");
    EXPECT_EQ(unavailable, "Could not collect the printer service logs: " +
                               DaemonClientError::unavailable("").errorDescription() + "\n");

    const std::string system = entry(archive, "system.txt");
    const QStringList lines = QString::fromStdString(system).split('\n');
    ASSERT_EQ(lines.size(), 3) << system;
    EXPECT_EQ(lines[0], "app: 1.0.0");
    EXPECT_TRUE(lines[1].startsWith("Linux: ")) << system;
    EXPECT_TRUE(lines[2] == "printer installed: false" || lines[2] == "printer installed: true") << system;
    EXPECT_EQ(workspace.revealed, QStringList{QString::fromStdString(archive.string())});
    EXPECT_TRUE(alerts.requests().empty());
}

TEST_F(LogExporterTest, DaemonLogsGoUnderPrinterdAndOnlyPlainNamesAreTaken) {
    LogsDaemon daemon(Logs{{"printerd.log", "daemon entry\n"},
                       {"printerd.log.1", "older\n"},
                       {"../x", "escape"},
                       {"a/b", "nested"},
                       {"", "nameless"},
                       {".x", "hidden"}});
    const auto archive = out.path() / "logs.zip";
    exportTo(daemon, archive);
    // No application logs: "app/" is there, empty.
    EXPECT_EQ(entries(archive), "app/\nprinterd/\nprinterd/printerd.log\nprinterd/printerd.log.1\nsystem.txt\n");
    EXPECT_EQ(entry(archive, "printerd/printerd.log"), "daemon entry\n");

    LogsDaemon silent(Logs{});
    const auto second = out.path() / "second.zip";
    exportTo(silent, second);
    EXPECT_EQ(entries(second), "app/\nprinterd/\nsystem.txt\n");
}

TEST_F(LogExporterTest, CancellingWritesLogsAndShowsNothing) {
    LogsDaemon daemon(Logs{{"printerd.log", "x"}});
    exportTo(daemon, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    EXPECT_TRUE(std::filesystem::is_empty(logs.path()));
    EXPECT_TRUE(alerts.requests().empty());
    EXPECT_TRUE(workspace.revealed.empty());
}

TEST_F(LogExporterTest, AFailureIsLoggedOnceAndShownAndLeavesTheDestinationAsItWas) {
    LogsDaemon daemon(Logs{{"printerd.log", "x"}});
    const auto folder = out.path() / "logs.zip";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "keep") << "mine";
    const struct {
        const char* what;
        std::filesystem::path destination;
    } cases[] = {
        {"a folder at the destination", folder},
        {"a destination in a missing folder", out.path() / "missing" / "logs.zip"},
    };
    std::size_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exportTo(daemon, c.destination);
        ++failures;
        ASSERT_EQ(alerts.requests().size(), failures);
        EXPECT_EQ(alerts.requests().back().message.toStdString(), L("ログを書き出せませんでした"));
        EXPECT_FALSE(alerts.requests().back().informativeText.isEmpty());
        const std::string log = readTextFile(logs.path() / "app.log");
        std::size_t count = 0;
        for (auto at = log.find("Log export failed"); at != std::string::npos; at = log.find("Log export failed", at + 1)) ++count;
        EXPECT_EQ(count, failures);
    }
    EXPECT_EQ(readTextFile(folder / "keep"), "mine");
    EXPECT_TRUE(workspace.revealed.empty());
}

TEST_F(LogExporterTest, ALinkOrAFifoAmongTheLogsIsLeftOutAndNamedInTheSummary) {
    appLog.write("app.log", "first entry");
    TestFolder elsewhere;
    std::ofstream(elsewhere.path() / "secret") << "not a log";
    std::filesystem::create_symlink(elsewhere.path() / "secret", logs.path() / "linked.log");
    ASSERT_EQ(::mkfifo((logs.path() / "pipe.log.1").c_str(), 0600), 0);
    LogsDaemon daemon(Logs{});
    const auto archive = out.path() / "logs.zip";
    exportTo(daemon, archive);

    EXPECT_EQ(entries(archive), "app/\napp/app.log\nprinterd/\nsystem.txt\n");
    const QStringList lines = QString::fromStdString(entry(archive, "system.txt")).split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], "skipped app/linked.log: a symbolic link");
    EXPECT_EQ(lines[4], "skipped app/pipe.log.1: not a regular file");
    EXPECT_TRUE(alerts.requests().empty());
}

namespace {
// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}
}  // namespace

TEST_F(LogExporterTest, AHugeLogIsStreamedInBoundedMemory) {
    constexpr off_t size = off_t{1} << 30;
    {
        std::ofstream(logs.path() / "big.log") << "head\n";
        // Sparse: no disk, and deflate makes short work of the zeros.
        ASSERT_EQ(::truncate((logs.path() / "big.log").c_str(), size), 0);
    }
    LogsDaemon daemon(Logs{});
    const auto archive = out.path() / "logs.zip";
    // Lowers the peak resident size to what is resident now.
    {
        const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
        const bool reset = fd >= 0 && ::write(fd, "5", 1) == 1;
        if (fd >= 0) ::close(fd);
        if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset";
    }
    const long before = statusKiB("VmRSS");
    exportTo(daemon, archive);
    const long peak = statusKiB("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 100 * 1024) << "KiB above the program's own";

    EXPECT_NE(tool("unzip", {"-l", QString::fromStdString(archive.string()), "app/big.log"}).find(std::to_string(size)),
              std::string::npos);
    EXPECT_EQ(tool("sh", {"-c", "unzip -p \"$0\" app/big.log | head -c 5", QString::fromStdString(archive.string())}),
              "head\n");
    EXPECT_TRUE(alerts.requests().empty());
}

TEST(LogExporterName, TheProposedNameUsesLocalTimeInWesternDigitsWhateverTheLocale) {
    ScopedVariable zone("TZ", "Asia/Tokyo");
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const struct {
        qint64 utcSeconds;
        const char* expected;
    } cases[] = {
        {0, "Pavlune-Logs-19700101-090000.zip"},
        {1798761599, "Pavlune-Logs-20270101-085959.zip"},
        {1781784005, "Pavlune-Logs-20260618-210005.zip"},
    };
    for (const auto& c : cases) {
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(c.utcSeconds, QTimeZone::utc());
        EXPECT_EQ(LogExporter::proposedName(utc).toStdString(), c.expected);
    }
    QLocale::setDefault(before);
}
