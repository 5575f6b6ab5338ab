#pragma once

#include <string_view>

#include "DiagnosticLog.h"

namespace pavlune {

// The lines that record a spooled job's life (stored, finished by its owner, purged when it
// expired) are written to the daemon's log and also to a file of their own, which no line a peer
// can provoke goes to: however much noise turns "printerd.log" over, the record of jobs stays
// until jobs alone turn its own file over.
inline constexpr std::string_view jobLogFileName = "printerd-jobs.log";

// `message` to `logFileName` and to the jobs' own file.
void writeJobLine(DiagnosticLog& log, std::string_view logFileName, std::string_view message);

}  // namespace pavlune
