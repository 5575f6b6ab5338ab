// Opening URLs needs a real display: under the offscreen platform Qt starts no program at all.
// This main runs the tests on a private Xvfb through the xcb platform.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TestFolder.h"
#include "TestProcess.h"

int main(int argc, char** argv) {
    // libxkbcommon's keymap reading trips AddressSanitizer's strict string checks (a strndup past
    // a buffer that is not NUL-terminated, inside the library): the tests run without them.
    if (const char* options = std::getenv("ASAN_OPTIONS"); options && std::strstr(options, "strict_string_checks=1")) {
        std::string relaxed = options;
        relaxed.replace(relaxed.find("strict_string_checks=1"), std::strlen("strict_string_checks=1"),
                        "strict_string_checks=0");
        ::setenv("ASAN_OPTIONS", relaxed.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    // Looked for before InitGoogleTest takes the flag out of argv: a listing needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
    TestFolder folder;
    const auto displayFile = folder.path() / "display";
    const pid_t xvfb = testprocess::spawn(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}, {}, displayFile);
    std::string display;
    for (int i = 0; i < 1000 && display.empty(); ++i) {
        const std::string text = readTextFile(displayFile);
        if (!text.empty() && text.back() == '\n') display = ":" + text.substr(0, text.size() - 1);
        QThread::msleep(10);
    }
    if (display.empty()) return 1;
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 1;
    {
        QGuiApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    ::kill(xvfb, SIGTERM);
    testprocess::wait(xvfb, std::chrono::seconds(5));
    return status;
}
