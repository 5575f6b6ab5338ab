#include "JobLog.h"

namespace pavlune {

void writeJobLine(DiagnosticLog& log, std::string_view logFileName, std::string_view message) {
    log.write(logFileName, message);
    log.write(jobLogFileName, message);
}

}  // namespace pavlune
