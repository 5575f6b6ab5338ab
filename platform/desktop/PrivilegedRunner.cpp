#include "PrivilegedRunner.h"

#include <QFileInfo>
#include <QProcess>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include <memory>


namespace pavlune {

PrivilegedRunner::PrivilegedRunner(QString pkexec) : pkexec_(std::move(pkexec)) {}

QCoro::Task<PrivilegedRunner::Result> PrivilegedRunner::run(QString program, QStringList arguments,
                                                            CancellationToken stop) const {
    auto process = std::make_unique<QProcess>();
    process->setProgram(pkexec_);
    process->setArguments(QStringList{QStringLiteral("--disable-internal-agent"), program} + arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    // Awaiting the start only ends at its time limit when the program is missing.
    if (!QFileInfo(pkexec_).isExecutable()) co_return Result{Outcome::failed, pkexec_.toStdString() + " not found"};
    if (stop.isCancelled()) co_return Result{Outcome::canceled, {}};
    process->start();
    if (!co_await qCoro(*process).waitForStarted(std::chrono::seconds(30))) {
        co_return Result{Outcome::failed, process->errorString().toStdString()};
    }
    bool stopped = false;
    // A signal pkexec may no longer take (it runs the program as root now) changes nothing.
    const CancellationRegistration stopping = stop.onCancel([&process, &stopped] {
        stopped = true;
        if (process->state() != QProcess::NotRunning) process->terminate();
    });
    // The password dialog waits for a person: no time limit.
    if (process->state() != QProcess::NotRunning) {
        co_await qCoro(process.get(), &QProcess::finished);
    }
    const std::string errorText = QString::fromUtf8(process->readAllStandardError()).trimmed().toStdString();
    if (process->exitStatus() != QProcess::NormalExit) {
        if (stopped) co_return Result{Outcome::canceled, {}};
        co_return Result{Outcome::failed, "pkexec ended abnormally"};
    }
    switch (process->exitCode()) {
    case 0: co_return Result{Outcome::succeeded, {}};
    case 126: co_return Result{Outcome::canceled, {}};
    default: co_return Result{Outcome::failed, errorText};
    }
}

}  // namespace pavlune
