#include "tools/LogExporter.h"

#include <QLocale>
#include <QSysInfo>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>

#include "AlertPresenter.h"
#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Localization.h"
#include "PathSafety.h"
#include "PavluneConstants.h"
#include "Workspace.h"
#include "ZipWriter.h"
#include "async/RunOnPool.h"
#include "printer/DaemonConnecting.h"
#include "printer/PrinterRegistration.h"
#include "text/UserErrorText.h"

namespace pavlune {

namespace {

QCoro::Task<> fail(LogExporter::Seams seams, std::exception_ptr failure) {
    std::string description;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        seams.appLog.write("app.log", "Log export failed", &error);
        description = userErrorText(error);
    }
    AlertRequest request;
    request.message = QString::fromStdString(L("ログを書き出せませんでした"));
    request.informativeText = QString::fromStdString(description);
    request.style = AlertStyle::warning;
    request.buttons = {QString::fromStdString(L("OK"))};
    request.escapeButton = 0;
    co_await seams.alerts.present(std::move(request));
}

}  // namespace

QString LogExporter::proposedName(const QDateTime& now) {
    return QStringLiteral("Pavlune-Logs-") + QLocale::c().toString(now.toLocalTime(), QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
}

std::string LogExporter::systemInfo(bool printerInstalled) {
    const std::string distribution = QSysInfo::prettyProductName().toStdString();
    const std::string kernel = (QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()).toStdString();
    return "app: " + std::string(PavluneConstants::displayVersion) + "\n" +
           "Linux: " + distribution + ", " + kernel + "\n" +
           "printer installed: " + (printerInstalled ? "true" : "false");
}

bool LogExporter::isArchivableDaemonLogName(const std::string& name) {
    return isSafePathComponent(name) && name.front() != '.';
}

QCoro::Task<> LogExporter::exportLogs(DaemonConnecting& daemon, Seams seams) {
    const std::optional<QString> chosen = co_await seams.files.chooseSaveFile(
        QString::fromStdString(L("ログを書き出す")), proposedName(QDateTime::currentDateTime()), QStringLiteral("application/zip"));
    if (!chosen || chosen->isEmpty()) co_return;
    const std::filesystem::path destination = chosen->toStdString();

    std::exception_ptr failure;
    try {
        ZipWriter archive;
        archive.addFolder("app");
        // A link or a FIFO planted among the logs is left out, saying so, rather than failing or
        // stalling the export.
        std::string skipped;
        for (const std::filesystem::path& file : seams.appLog.logFiles()) {
            const std::string name = "app/" + file.filename().string();
            if (const auto why = archive.addFileFrom(name, file)) skipped += "\nskipped " + name + ": " + *why;
        }

        archive.addFolder("printerd");
        try {
            const std::map<std::string, std::string> logs = co_await daemon.collectLogs();
            for (const auto& [name, bytes] : logs) {
                // The names come from another process: only plain names become entries.
                if (isArchivableDaemonLogName(name)) archive.addFile("printerd/" + name, bytes);
            }
        } catch (const std::exception& error) {
            archive.addFile("printerd/unavailable.txt",
                            "Could not collect the printer service logs: " + userErrorText(error) + "\n");
        }

        // The scheduler may take its time: asked off the main thread.
        bool printerInstalled = false;
        std::function<void()> lookUp = [&printerInstalled] { printerInstalled = PrinterRegistration::lookUp().installed; };
        co_await runOnPool(std::move(lookUp));
        archive.addFile("system.txt", systemInfo(printerInstalled) + skipped);
        co_await archive.write(destination);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await fail(seams, failure);
        co_return;
    }
    seams.workspace.reveal(QString::fromStdString(destination.string()));
}

}  // namespace pavlune
