#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <string>

#include "async/CancellationToken.h"

namespace pavlune {

// A program run as root after the desktop's polkit agent asked for an administrator's password.
class PrivilegedRunner {
public:
    enum class Outcome { succeeded, canceled, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        // For a failure: the program's standard error trimmed of blanks at both ends, or why it
        // could not be started.
        std::string detail;
    };

    // pkexec's path is a parameter so that tests can put a stand-in there.
    explicit PrivilegedRunner(QString pkexec = QStringLiteral("/usr/bin/pkexec"));

    // Runs `pkexec --disable-internal-agent PROGRAM ARGS...` as an argument list, never through a
    // shell; waits without blocking the thread. Exit 0 succeeded; 126 (the dialog dismissed)
    // canceled; anything else failed (127: not authorised or no agent).
    //
    // `stop` ends the run early: pkexec still asking for the password runs as the user and ends
    // at SIGTERM (canceled; the dialog goes with it); once it runs the program as root it can no
    // longer be signalled, and the run is awaited to its own end.
    QCoro::Task<Result> run(QString program, QStringList arguments, CancellationToken stop = {}) const;

private:
    QString pkexec_;
};

}  // namespace pavlune
