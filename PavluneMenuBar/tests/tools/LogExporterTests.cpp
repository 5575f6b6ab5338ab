#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QTimeZone>

#include <fstream>
#include <sstream>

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
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString proposedName, QString mimeType) override {
        proposed = proposedName;
        type = mimeType;
        co_return answer_;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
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
