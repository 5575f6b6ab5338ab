#include "printer/PrinterCheck.h"

namespace pavlune {

PrinterProblem printerProblem(bool queueFound, bool schedulerAnswered, bool daemonAnswered,
                              const std::optional<DaemonStatus>& daemon) {
    if (!queueFound) return schedulerAnswered ? PrinterProblem::queueMissing : PrinterProblem::printServiceNotAnswering;
    if (!daemonAnswered) return PrinterProblem::daemonNotAnswering;
    if (daemon && !daemon->listening) return PrinterProblem::daemonStopped;
    return PrinterProblem::none;
}

}  // namespace pavlune
