#include <gtest/gtest.h>

#include <optional>

#include "printer/PrinterCheck.h"

using namespace pavlune;

// Each cause has its own remedy: a missing queue is registered again, a print service that does
// not answer is started; a daemon whose status is unknown is no problem of its own.
TEST(PrinterCheck, TellsAMissingQueueFromAPrintServiceThatDoesNotAnswer) {
    const DaemonStatus listening{"1.0.0", true, 9563, std::nullopt};
    const DaemonStatus stopped{"1.0.0", false, 9563, std::nullopt};
    struct Case {
        const char* name;
        bool queueFound;
        bool schedulerAnswered;
        std::optional<DaemonStatus> daemon;
        PrinterProblem expected;
    };
    const Case cases[] = {
        {"queue there, daemon listening", true, true, listening, PrinterProblem::none},
        {"queue there, daemon unknown", true, true, std::nullopt, PrinterProblem::none},
        {"queue there, daemon not listening", true, true, stopped, PrinterProblem::daemonStopped},
        {"scheduler answered without the queue", false, true, listening, PrinterProblem::queueMissing},
        {"no queue and a stopped daemon: the queue comes first", false, true, stopped, PrinterProblem::queueMissing},
        {"scheduler silent", false, false, std::nullopt, PrinterProblem::printServiceNotAnswering},
        {"scheduler silent, daemon listening", false, false, listening, PrinterProblem::printServiceNotAnswering},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printerProblem(c.queueFound, c.schedulerAnswered, c.daemon), c.expected);
    }
}
