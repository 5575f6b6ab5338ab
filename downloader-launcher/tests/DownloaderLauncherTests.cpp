// The built launcher run against desktop entries of the test's own: a fixture entry's program
// records the arguments it was started with.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "TestFolder.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

const std::string launcher = PAVLUNE_DOWNLOADER_LAUNCHER;

struct Entry {
    std::string desktopId;
    bool handlesScheme;
};

struct LauncherCase {
    std::string name;
    std::vector<Entry> entries;
    std::string expectedMarker;  // the recorded argument count and arguments; empty: nothing started
};

void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }

class DownloaderLauncherTest : public ::testing::TestWithParam<LauncherCase> {
protected:
    TestFolder folder;
    fs::path marker = folder.path() / "marker";

    void install(const Entry& entry) {
        const fs::path record = folder.path() / "record";
        if (!fs::exists(record)) {
            std::ofstream(record) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << marker.string() << ".tmp && mv "
                                  << marker.string() << ".tmp " << marker.string() << "\n";
            fs::permissions(record, fs::perms(0755));
        }
        const fs::path applications = folder.path() / "data" / "applications";
        fs::create_directories(applications);
        std::ofstream out(applications / entry.desktopId);
        out << "[Desktop Entry]\nType=Application\nName=Fixture\nNoDisplay=true\nExec=" << record.string() << " %u\n";
        if (entry.handlesScheme) {
            out << "MimeType=x-scheme-handler/pavlune-printer;\n";
            // GIO finds handlers through this index, which update-desktop-database keeps on a
            // real system, not through the entries themselves.
            std::ofstream(applications / "mimeinfo.cache")
                << "[MIME Cache]\nx-scheme-handler/pavlune-printer=" << entry.desktopId << ";\n";
        }
    }

    // Only the test's own entries and associations are visible to the launcher.
    std::map<std::string, std::string> environment() const {
        const fs::path empty = folder.path() / "empty";
        fs::create_directories(empty);
        return {{"XDG_DATA_HOME", (folder.path() / "data").string()},
                {"XDG_DATA_DIRS", empty.string()},
                {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                {"XDG_CONFIG_DIRS", empty.string()}};
    }

    std::string waitForMarker() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return readTextFile(marker);
    }
};

TEST_P(DownloaderLauncherTest, OpensTheDownloaderOrStartsTheApplication) {
    const LauncherCase& c = GetParam();
    for (const auto& entry : c.entries) install(entry);

    // The wait for the application's start is bounded; a launcher still running well past it hangs.
    const pid_t pid = testprocess::spawn({launcher}, environment(), folder.path() / "out", folder.path() / "err");
    EXPECT_EQ(testprocess::wait(pid, std::chrono::seconds(15)), 0) << readTextFile(folder.path() / "err");
    EXPECT_EQ(readTextFile(folder.path() / "out"), "");

    if (c.expectedMarker.empty()) {
        EXPECT_FALSE(fs::exists(marker));
    } else {
        EXPECT_EQ(waitForMarker(), c.expectedMarker);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, DownloaderLauncherTest,
    ::testing::Values(
        LauncherCase{"ApplicationHandlesTheScheme",
                     {{"pavlune-menubar.desktop", true}},
                     "1\npavlune-printer://downloader\n"},
        LauncherCase{"AnotherEntryHandlesTheScheme",
                     {{"pavlune-handler.desktop", true}},
                     "1\npavlune-printer://downloader\n"},
        LauncherCase{"OnlyTheApplicationIsInstalled", {{"pavlune-menubar.desktop", false}}, "0\n"},
        // The bundle identifier names no entry here: nothing installs one by that name.
        LauncherCase{"OnlyAnEntryNamedAfterTheBundle", {{"com.brelwick.quoddle.app.desktop", false}}, ""},
        LauncherCase{"NothingIsInstalled", {}, ""}),
    [](const ::testing::TestParamInfo<LauncherCase>& param) { return param.param.name; });

}  // namespace
