#include <gtest/gtest.h>

#include <chrono>

#include "AppLanguage.h"
#include "MenuBarTestSupport.h"
#include "RecordingWorkspace.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "printer/PrinterRegistration.h"

using namespace pavlune;

// The scheduler's answers themselves are checked against a private cupsd (app_services_driver);
// here, the ways a lookup fails.
TEST(PrinterRegistration, ASchedulerThatIsSilentOrAbsentMeansNoQueueInTime) {
    TestFolder folder;
    const auto silentPath = folder.path() / "silent.sock";
    const menubartest::SilentSocket silent(silentPath);
    ASSERT_TRUE(silent.listening());

    struct Case {
        std::string server;
        const char* language;
    };
    const std::vector<Case> cases = {
        {silentPath.string(), "ja"},
        {(folder.path() / "absent.sock").string(), "ja"},
        {(folder.path() / "absent.sock").string(), "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " " + c.language);
        ScopedVariable cupsServer("CUPS_SERVER", c.server.c_str());
        ScopedVariable lang("LANGUAGE", c.language);
        const auto start = std::chrono::steady_clock::now();
        const PrinterRegistration::QueueState state = PrinterRegistration::lookUp();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(state.installed);
        // Not "no queue": nothing is known of it.
        EXPECT_FALSE(state.schedulerAnswered);
        EXPECT_EQ(state.name, AppLanguage::current().printerDisplayName());
        EXPECT_LT(took, std::chrono::milliseconds(2500));
    }
}

TEST(PrinterRegistration, PrinterSettingsOpenTheFirstToolFoundElseTheSchedulersPages) {
    TestFolder folder;
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directory(bin);
    const auto ran = folder.path() / "ran";
    ScopedVariable path("PATH", bin.c_str());
    for (const bool browserOpens : {true, false}) {
        SCOPED_TRACE(browserOpens ? "browser opens" : "no browser");
        RecordingWorkspace workspace;
        workspace.openSucceeds = browserOpens;
        int failures = 0;
        PrinterRegistration::openPrinterSettings(workspace, [&failures] { ++failures; });
        ASSERT_EQ(workspace.opened.size(), 1);
        EXPECT_EQ(workspace.opened[0].toString(), QStringLiteral("http://localhost:631/printers/"));
        EXPECT_EQ(failures, browserOpens ? 0 : 1);
    }
    for (const char* tool : {"system-config-printer", "kcmshell5", "gnome-control-center"}) {
        SCOPED_TRACE(tool);
        writeTextFile(bin / tool, std::string("#!/bin/sh\necho ") + tool + " \"$@\" > '" + ran.string() + "'\n");
        std::filesystem::permissions(bin / tool, std::filesystem::perms::owner_all);
        std::filesystem::remove(ran);
        RecordingWorkspace workspace;
        int failures = 0;
        PrinterRegistration::openPrinterSettings(workspace, [&failures] { ++failures; });
        EXPECT_TRUE(workspace.opened.empty());
        EXPECT_EQ(failures, 0);
        std::string text;
        for (int i = 0; i < 500 && (text = readTextFile(ran)).empty(); ++i) ::usleep(10000);
        EXPECT_EQ(text.substr(0, text.find_first_of(" \n")), tool) << text;
    }
}
