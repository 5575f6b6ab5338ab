#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <string>

namespace pavlune::TestPrint {

inline constexpr const char* lpProgram = "/usr/bin/lp";
// lp only hands the page to the scheduler; one that takes longer hangs.
inline constexpr std::chrono::seconds lpTimeLimit{30};

// Writes the one-page A4 test page to a new file "pavlune-test-print-<UUID>.pdf" in the temporary
// folder, made by this call alone and readable by this user only. Needs a QGuiApplication for its
// fonts. Throws TestPrintError::failed when the page cannot be made.
QCoro::Task<std::filesystem::path> makeTestPDF();

// Makes the test page and prints it to the product's queue with lp, titled with the test page's
// title. The page is deleted however it ends. Throws the page's failure unchanged, an Error
// ("QProcess.ProcessError") when lp cannot be started, and TestPrintError::failed (after logging
// "Test print failed: " and lp's error output to "app.log") when lp ends with another status than 0
// or is still running after `limit` (then it is killed).
QCoro::Task<> run(std::string lp = lpProgram, std::chrono::milliseconds limit = lpTimeLimit);

}  // namespace pavlune::TestPrint
