#pragma once

#include <map>
#include <string>

#include <QCoro/QCoroTask>

#include "DaemonStatus.h"
#include "print/PrintJobSource.h"

namespace pavlune {

// The printer daemon as the application model and the log export hold it: the print pipeline's
// job source, plus the daemon's status and logs.
class DaemonConnecting : public PrintJobSource {
public:
    // Opens the link if there is none; a failure is only logged.
    virtual void connect() = 0;
    // The daemon's version and listener state.
    virtual QCoro::Task<DaemonStatus> status() = 0;
    // The daemon's log files, file name to bytes.
    virtual QCoro::Task<std::map<std::string, std::string>> collectLogs() = 0;
};

}  // namespace pavlune
