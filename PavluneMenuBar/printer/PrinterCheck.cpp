#include "printer/PrinterCheck.h"

namespace pavlune {

PrinterProblem printerProblem(bool queueFound, bool schedulerAnswered, const std::optional<DaemonStatus>& daemon) {
    if (!queueFound) return schedulerAnswered ? PrinterProblem::queueMissing : PrinterProblem::printServiceNotAnswering;
    if (daemon && !daemon->listening) return PrinterProblem::daemonStopped;
    return PrinterProblem::none;
}

}  // namespace pavlune
