/*
 * Runs PrivilegedRunner with a script in place of pkexec, so no test needs privileges or a
 * password prompt. The script's exit status and error text stand for pkexec's answer, and the
 * arguments it writes to a file show what was really passed. The tests cover how the status
 * becomes an outcome, how arguments travel, and a pkexec that cannot be started.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PrivilegedRunner.h"
#include "RunTask.h"
#include "TestFolder.h"
#include "TestFiles.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

// A stand-in pkexec: records its arguments one a line, writes `stderr`, exits with `status`.
std::filesystem::path fakePkexec(const std::filesystem::path& folder, int status, const std::string& errorText) {
    const auto path = folder / "pkexec";
    // errorText becomes a printf format inside single quotes, so it must hold neither a percent
    // sign nor a single quote; "\\n" in a case reaches the script as \n and is printed as a
    // newline. The stream closes at the end of the statement, which matters because a file still
    // open for writing cannot be executed.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder / "argv").string() << "'\n"
                        << "printf '" << errorText << "' >&2\n"
                        << "exit " << status << "\n";
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

}  // namespace

TEST(PrivilegedRunner, TheExitStatusDecidesTheOutcome) {
    // Text on the error channel does not make a run with status 0 a failure, and gives no detail
    // there or for the canceled 126. A failure carries it trimmed: "  boom\n" becomes "boom".
    const struct {
        int status;
        const char* errorText;
        PrivilegedRunner::Outcome outcome;
        const char* detail;
    } cases[] = {
        {0, "noise", PrivilegedRunner::Outcome::succeeded, ""},
        {126, "Error executing command as another user: Request dismissed", PrivilegedRunner::Outcome::canceled, ""},
        {1, "  boom\\n", PrivilegedRunner::Outcome::failed, "boom"},
        // A failure that mentions a cancel code is still a failure.
        {1, "execution error: -128\\n", PrivilegedRunner::Outcome::failed, "execution error: -128"},
        {127, "Error executing command as another user: Not authorized\\n", PrivilegedRunner::Outcome::failed,
         "Error executing command as another user: Not authorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TestFolder folder;
        const PrivilegedRunner runner(QString::fromStdString(fakePkexec(folder.path(), c.status, c.errorText).string()));
        const auto result = runTask(runner.run("/usr/libexec/pavlune/uninstall.sh", {"--from-app"}));
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.detail, c.detail);
    }
}

TEST(PrivilegedRunner, ArgumentsGoAsAListWithoutAShell) {
    TestFolder folder;
    const PrivilegedRunner runner(QString::fromStdString(fakePkexec(folder.path(), 0, "").string()));
    // A shell would split this path at its spaces, strip the quotes and run the part in $( ).
    // Passed as one list item it comes back as a single unchanged line of argv.
    const QString script = QStringLiteral("/opt/my \"odd\" $(touch x) 'dir'/uninstall.sh");
    runTask(runner.run(script, {"--from-app"}));
    EXPECT_EQ(readTextFile(folder.path() / "argv"), "--disable-internal-agent\n" + script.toStdString() + "\n--from-app\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
}

TEST(PrivilegedRunner, AMissingPkexecIsAFailureWithItsReason) {
    TestFolder folder;
    // The folder is empty, so nothing starts and there is no exit status to judge by; the detail
    // has to come from the failed start.
    const PrivilegedRunner runner(QString::fromStdString((folder.path() / "no-pkexec").string()));
    const auto result = runTask(runner.run("/bin/true", {}));
    EXPECT_EQ(result.outcome, PrivilegedRunner::Outcome::failed);
    EXPECT_FALSE(result.detail.empty());
}
