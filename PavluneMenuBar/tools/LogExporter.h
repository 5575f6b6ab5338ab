#pragma once

#include <QDateTime>
#include <QString>
#include <QCoro/QCoroTask>

#include <string>

namespace pavlune {

class AlertPresenter;
class DaemonConnecting;
class DiagnosticLog;
class FileChooser;
class Workspace;

// All diagnostic logs in one ZIP archive the user chooses: the application's logs under "app/",
// the daemon's under "printerd/", and "system.txt" (with a line for each log left out).
class LogExporter {
public:
    struct Seams {
        FileChooser& files;
        AlertPresenter& alerts;
        Workspace& workspace;
        DiagnosticLog& appLog;
    };

    // Never throws: returns once the archive is written and revealed, the user cancelled, or the
    // failure alert was closed. Entries go straight into the archive (no work folder), which
    // replaces the destination only once complete.
    static QCoro::Task<> exportLogs(DaemonConnecting& daemon, Seams seams);

    // "Pavlune-Logs-yyyyMMdd-HHmmss.zip" in the local time of `now`, whatever the user's locale.
    static QString proposedName(const QDateTime& now);
    // Three lines without a final line feed: the version, the distribution and kernel, whether the
    // printer queue exists.
    static std::string systemInfo(bool printerInstalled);
    // Whether a daemon log of this name goes into "printerd/": a plain name not starting with ".".
    static bool isArchivableDaemonLogName(const std::string& name);
};

}  // namespace pavlune
