#include <gtest/gtest.h>

#include <optional>

#include "printer/PrinterCheck.h"

using namespace pavlune;

// Each cause has its own remedy: a missing queue is registered again, a print service that does
// not answer is started, a daemon that does not answer is started; a daemon whose status is unknown
// (not asked yet) is no problem of its own.
TEST(PrinterCheck, TellsAMissingQueueFromAPrintServiceThatDoesNotAnswer) {
    const DaemonStatus listening{"1.0.0", true, 9563, std::nullopt};
    const DaemonStatus stopped{"1.0.0", false, 9563, std::nullopt};
    struct Case {
        const char* name;
        bool queueFound;
        bool schedulerAnswered;
        bool daemonAnswered;
        std::optional<DaemonStatus> daemon;
        PrinterProblem expected;
    };
    const Case cases[] = {
        {"queue there, daemon listening", true, true, true, listening, PrinterProblem::none},
        {"queue there, daemon not asked yet", true, true, true, std::nullopt, PrinterProblem::none},
        {"queue there, daemon not listening", true, true, true, stopped, PrinterProblem::daemonStopped},
        {"queue there, daemon's status call failed", true, true, false, std::nullopt, PrinterProblem::daemonNotAnswering},
        {"scheduler answered without the queue", false, true, true, listening, PrinterProblem::queueMissing},
        {"no queue and a stopped daemon: the queue comes first", false, true, true, stopped, PrinterProblem::queueMissing},
        {"no queue and a silent daemon: the queue comes first", false, true, false, std::nullopt, PrinterProblem::queueMissing},
        {"scheduler silent", false, false, true, std::nullopt, PrinterProblem::printServiceNotAnswering},
        {"scheduler silent, daemon listening", false, false, true, listening, PrinterProblem::printServiceNotAnswering},
        {"scheduler and daemon silent", false, false, false, std::nullopt, PrinterProblem::printServiceNotAnswering},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printerProblem(c.queueFound, c.schedulerAnswered, c.daemonAnswered, c.daemon), c.expected);
    }
}
