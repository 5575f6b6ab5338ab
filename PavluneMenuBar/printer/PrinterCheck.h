#pragma once

#include <optional>
#include <string_view>

#include "DaemonStatus.h"

namespace pavlune {

// What keeps the printer from taking jobs, as far as the application can tell: each cause has its
// own remedy, so the windows name the cause rather than "not found".
enum class PrinterProblem {
    none,
    // The scheduler answered and has no queue of the product: register it again (or reinstall).
    queueMissing,
    // The scheduler did not answer, so whether the queue exists is unknown: the print service is
    // stopped and has to be started.
    printServiceNotAnswering,
    // The queue exists; the printer daemon answers but does not take jobs.
    daemonStopped,
    // The queue exists; the printer daemon's last status call failed (its service stopped, its
    // socket gone): the daemon has to be started.
    daemonNotAnswering,
};

// `queueFound` and `schedulerAnswered` from the last queue lookup; `daemonAnswered` false when the
// daemon's last status call failed (true before it was asked); `daemon` its last status (none while
// unknown, which is no problem of its own).
PrinterProblem printerProblem(bool queueFound, bool schedulerAnswered, bool daemonAnswered,
                              const std::optional<DaemonStatus>& daemon);

// The commands the windows suggest for a problem: what registers the queue again, what starts the
// print service, what (re)starts the printer daemon (a restart starts a stopped service and, through
// its dependency, its socket too; it also mends a daemon that runs without listening).
inline constexpr std::string_view registerQueueCommand = "sudo pavlune-printer-setup register";
inline constexpr std::string_view startPrintServiceCommand = "sudo systemctl start cups";
inline constexpr std::string_view restartDaemonCommand = "sudo systemctl restart pavlune-printerd.service";

}  // namespace pavlune
