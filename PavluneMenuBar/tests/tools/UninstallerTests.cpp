#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "DiagnosticLog.h"
#include "Gate.h"
#include "Localization.h"
#include "LoginItem.h"
#include "MenuBarTestSupport.h"
#include "PrivilegedRunner.h"
#include "RunTask.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "async/ResumeLater.h"
#include "async/SharedTask.h"
#include "TestFiles.h"
#include "text/LocalizedText.h"
#include "tools/Uninstaller.h"

using namespace pavlune;
using testing_support::runTask;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes, int mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}


// A token erase that ends only once `gate` opens, then says so in `ended`.
QCoro::Task<> eraseBehind(std::shared_ptr<testing_support::Gate> gate, std::shared_ptr<bool> ended) {
    co_await gate->wait();
    *ended = true;
}

// Suspends until a later turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) const { resumeLater(coroutine); }
    void await_resume() const noexcept {}
};

// A private root outside the shared temporary folder (1777, which no trusted script may sit under),
// with the XDG folders, a login item and a stand-in pkexec.
// The build folder when no folder above it is open to others; else /run, else the home folder
// (a checkout under /tmp would put every script under a 1777 folder).
std::filesystem::path trustedParent() {
    const auto openToOthers = [](const std::filesystem::path& start) {
        for (std::filesystem::path p = start;; p = p.parent_path()) {
            struct stat info {};
            if (::lstat(p.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
            if (p == p.root_path()) return false;
        }
    };
    const std::filesystem::path build = PAVLUNE_UNINSTALL_TEST_ROOT;
    if (!openToOthers(build)) return build;
    if (::access("/run", W_OK) == 0 && !openToOthers("/run")) return "/run";
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) : build;
}

class UninstallerTest : public ::testing::Test {
protected:
    UninstallerTest() {
        std::string pattern = (trustedParent() / "uninstall-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root = pattern;
        ::chmod(root.c_str(), 0755);
        script = root / "lib exec" / "it's \"pavlune\"" / "uninstall.sh";
        writeFile(script, "#!/bin/sh\nexit 0\n", 0755);
        ::chmod(script.parent_path().c_str(), 0755);
        ::chmod(script.parent_path().parent_path().c_str(), 0755);
        for (const char* name : {"cache", "state", "data", "config"}) writeFile(root / name / "Pavlune" / "file", "data");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        appLog = std::make_unique<DiagnosticLog>(root / "logs");
        LoginItem::registerProgram("/usr/bin/pavlune-menubar");
        entry = readTextFile(LoginItem::entryPath());
    }
    ~UninstallerTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The stand-in pkexec records its arguments, writes `errorText` and exits with `status`.
    void pkexecExits(int status, const std::string& errorText) {
        writeFile(root / "pkexec",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (root / "argv").string() +
                      "'\nprintf '" + errorText + "' >&2\nexit " + std::to_string(status) + "\n",
                  0755);
    }

    // The stand-in pkexec runs this shell body.
    void pkexecRuns(const std::string& body) { writeFile(root / "pkexec", "#!/bin/sh\n" + body, 0755); }

    Uninstaller::Seams seams(const PrivilegedRunner& runner) {
        // The tokens go on a later turn, as the keyring's do: the exit must wait for them.
        return Uninstaller::Seams{alerts, runner, *appLog,
                                  [this]() -> QCoro::Task<> {
                                      ++tokenClears;
                                      co_await NextTurn{};
                                      ++tokensGone;
                                  },
                                  [this](int code) {
                                      exitCodes.push_back(code);
                                      tokensGoneAtExit = tokensGone;
                                  },
                                  script, ::getuid()};
    }

    void run() {
        const PrivilegedRunner runner(qs((root / "pkexec").string()));
        runTask(Uninstaller::run(seams(runner)));
    }

    std::string log() { return readTextFile(root / "logs" / "app.log"); }
    bool scriptRan() { return std::filesystem::exists(root / "argv"); }

    std::filesystem::path root;
    std::filesystem::path script;
    std::string entry;
    ScopedVariable config{"XDG_CONFIG_HOME", nullptr};
    ScopedVariable cache{"XDG_CACHE_HOME", nullptr};
    ScopedVariable state{"XDG_STATE_HOME", nullptr};
    ScopedVariable data{"XDG_DATA_HOME", nullptr};
    ScriptedAlertPresenter alerts;
    std::unique_ptr<DiagnosticLog> appLog;
    int tokenClears = 0;
    int tokensGone = 0;
    int tokensGoneAtExit = -1;
    std::vector<int> exitCodes;
};

}  // namespace

TEST_F(UninstallerTest, DecliningRunsNothingAndChangesNothing) {
    pkexecExits(0, "");
    alerts.press(qs(L("キャンセル")));
    run();
    ASSERT_EQ(alerts.requests().size(), 1u);
    const AlertRequest& confirmation = alerts.requests().front();
    EXPECT_EQ(confirmation.message.toStdString(), L("アンインストールしますか？"));
    EXPECT_FALSE(confirmation.informativeText.contains("Mac"));
    EXPECT_EQ(confirmation.buttons, (QStringList{qs(L("アンインストール")), qs(L("キャンセル"))}));
    // Return cancels; the erasing button is drawn as destructive.
    EXPECT_EQ(confirmation.defaultButton, 1);
    EXPECT_EQ(confirmation.destructiveButton, std::optional<int>(0));
    EXPECT_FALSE(scriptRan());
    EXPECT_EQ(log(), "");
    EXPECT_EQ(readTextFile(LoginItem::entryPath()), entry);
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(UninstallerTest, ACancelledOrFailedRunPutsTheLoginItemBackAndKeepsTheData) {
    const struct {
        int status;
        const char* errorText;
        bool alert;
        const char* detail;
    } cases[] = {
        {126, "Error executing command as another user: Request dismissed\\n", false, ""},
        {1, "  boom\\n", true, "boom"},
        {1, "error -128 is not a cancel\\n", true, "error -128 is not a cancel"},
        {127, "Error executing command as another user: Not authorized\\n", true,
         "Error executing command as another user: Not authorized"},
    };
    // A copy the user edited by hand goes back byte for byte.
    const std::string userEntry = "[Desktop Entry]\nExec=/usr/bin/pavlune-menubar --hand-made\n# mine\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorText);
        writeFile(LoginItem::entryPath(), userEntry);
        std::filesystem::remove(root / "argv");
        std::filesystem::remove(root / "logs" / "app.log");
        pkexecExits(c.status, c.errorText);
        alerts.press(qs(L("アンインストール")));
        const std::size_t before = alerts.requests().size();
        run();
        EXPECT_TRUE(scriptRan());
        EXPECT_EQ(readTextFile(LoginItem::entryPath()), userEntry);
        EXPECT_TRUE(std::filesystem::exists(root / "config" / "Pavlune" / "file"));
        EXPECT_TRUE(exitCodes.empty());
        EXPECT_EQ(tokenClears, 0);
        if (c.alert) {
            ASSERT_EQ(alerts.requests().size(), before + 2);
            EXPECT_EQ(alerts.requests().back().message.toStdString(), L("アンインストールできませんでした"));
            EXPECT_EQ(alerts.requests().back().informativeText.toStdString(), c.detail);
            EXPECT_NE(log().find(std::string("Uninstall failed: ") + c.detail + "\n"), std::string::npos) << log();
        } else {
            EXPECT_EQ(alerts.requests().size(), before + 1);
            EXPECT_EQ(log(), "");
        }
    }
}

TEST_F(UninstallerTest, SuccessRemovesTheUsersDataWithoutFollowingLinksAndExits) {
    pkexecExits(0, "");
    alerts.press(qs(L("アンインストール")));
    // A link inside the data points at a file that is not the program's.
    writeFile(root / "outside" / "keep", "not ours");
    std::filesystem::create_directory_symlink(root / "outside", root / "data" / "Pavlune" / "link");
    run();
    EXPECT_EQ(readTextFile(root / "argv"), "--disable-internal-agent\n" + script.string() + "\n--from-app\n");
    ASSERT_EQ(alerts.requests().size(), 2u);
    EXPECT_EQ(alerts.requests().back().message.toStdString(), L("アンインストールしました"));
    EXPECT_EQ(alerts.requests().back().informativeText.toStdString(), L("アプリを終了します。"));
    EXPECT_NE(log().find("Uninstalled"), std::string::npos);
    for (const char* name : {"cache", "state", "data", "config"}) {
        EXPECT_FALSE(std::filesystem::exists(root / name / "Pavlune")) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(LoginItem::entryPath()));
    EXPECT_EQ(readTextFile(root / "outside" / "keep"), "not ours");
    EXPECT_EQ(tokenClears, 1);
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(tokensGoneAtExit, 1) << "the process ended before the tokens were gone";
}

// The keyring waits on an unlock prompt nobody answers: the erase is given up at its bound, the
// prompt dismissed (which ends the erase, refused), a line logged, and the program still ends
// with the rest of the user's data gone.
TEST_F(UninstallerTest, ATokenEraseWaitingOnTheKeyringEndsAtItsBoundAndTheProgramStillExits) {
    pkexecExits(0, "");
    alerts.press(qs(L("アンインストール")));
    const PrivilegedRunner runner(qs((root / "pkexec").string()));
    auto gate = std::make_shared<testing_support::Gate>();
    auto ended = std::make_shared<bool>(false);
    int dismissals = 0;
    int dismissalsAtExit = -1;
    Uninstaller::Seams s = seams(runner);
    s.clearTokens = [gate, ended] { return eraseBehind(gate, ended); };
    s.tokenEraseBound = std::chrono::milliseconds(50);
    s.dismissTokenPrompt = [&dismissals, gate] {
        ++dismissals;
        gate->open();
    };
    s.exitProcess = [&](int code) {
        exitCodes.push_back(code);
        dismissalsAtExit = dismissals;
    };
    testing::internal::CaptureStderr();
    runTask(Uninstaller::run(std::move(s)));
    const std::string standardError = testing::internal::GetCapturedStderr();

    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_EQ(dismissalsAtExit, 1);
    const std::string notErased =
        "Sign-in tokens not erased: the keyring was still locked after 50 ms; its unlock prompt was dismissed";
    EXPECT_NE(log().find(notErased), std::string::npos) << log();
    // The log goes with the user's data; the line stays in the session's journal.
    EXPECT_NE(standardError.find(notErased), std::string::npos) << standardError;
    for (const char* name : {"cache", "state", "data", "config"}) {
        EXPECT_FALSE(std::filesystem::exists(root / name / "Pavlune")) << name;
    }
    ASSERT_TRUE(menubartest::pumpUntil([&] { return *ended; }));
}

// The program quits while the run goes on: a password prompt still open is ended (its process
// gone, nothing left to run the script as root later); a run the signal no longer reaches (it
// runs as root now) is awaited. Either way the login item goes back after a run that did not
// succeed, and no alert is shown once the quit began.
TEST_F(UninstallerTest, AQuitEndsTheOpenPasswordPromptOrAwaitsTheRunAndPutsTheLoginItemBack) {
    const std::filesystem::path fifo = root / "release";
    const std::filesystem::path pidFile = root / "pid";
    const struct {
        const char* name;
        std::string body;  // of the stand-in pkexec; writes its pid, then waits
        bool awaited;      // the signal does not end it: it ends when released
        const char* logged;
        bool exits;
    } cases[] = {
        {"password prompt open", "echo $$ > '" + pidFile.string() + "'\nexec sleep 600\n", false, nullptr, false},
        {"running as root, fails", "trap '' TERM\necho $$ > '" + pidFile.string() + "'\nread _ < '" + fifo.string() +
                                       "'\necho boom >&2\nexit 1\n",
         true, "Uninstall failed: boom", false},
        {"running as root, succeeds", "trap '' TERM\necho $$ > '" + pidFile.string() + "'\nread _ < '" + fifo.string() +
                                          "'\nexit 0\n",
         true, "Uninstalled", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(LoginItem::entryPath(), entry);
        std::filesystem::remove(pidFile);
        std::filesystem::remove(fifo);
        std::filesystem::remove(root / "logs" / "app.log");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        pkexecRuns(c.body);
        alerts.press(qs(L("アンインストール")));
        const std::size_t before = alerts.requests().size();
        const PrivilegedRunner runner(qs((root / "pkexec").string()));
        CancellationToken quit;
        Uninstaller::Seams running = seams(runner);
        running.quit = quit;
        const SharedTask<void> uninstall(Uninstaller::run(running));
        ASSERT_TRUE(menubartest::pumpUntil([&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(pidFile, missing);
            return !missing && size > 0;
        }));
        const pid_t pid = std::stoi(readTextFile(pidFile));
        EXPECT_FALSE(std::filesystem::exists(LoginItem::entryPath())) << "removed for the run";

        quit.cancel();
        if (c.awaited) {
            // Still running after the signal: the uninstall waits for it.
            menubartest::idleFor(std::chrono::milliseconds(300));
            EXPECT_FALSE(uninstall.isDone());
            EXPECT_EQ(::kill(pid, 0), 0);
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, "go\n", 3), 3);
            ::close(writer);
        }
        runTask(uninstall.wait());
        EXPECT_NE(::kill(pid, 0), 0) << "the stand-in pkexec outlived the uninstall";
        EXPECT_EQ(alerts.requests().size(), before + 1) << "only the confirmation";
        if (c.exits) {
            EXPECT_EQ(exitCodes, std::vector<int>{0});
            EXPECT_EQ(tokensGoneAtExit, 1);
            exitCodes.clear();
        } else {
            EXPECT_TRUE(exitCodes.empty());
            EXPECT_EQ(readTextFile(LoginItem::entryPath()), entry);
            EXPECT_TRUE(std::filesystem::exists(root / "config" / "Pavlune" / "file"));
        }
        if (c.logged) EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        else EXPECT_EQ(log(), "");
    }
}

TEST_F(UninstallerTest, AMissingOrWritableScriptIsNotRunAndTheLoginItemIsUntouched) {
    pkexecExits(0, "");
    const struct {
        const char* what;
        std::function<void()> spoil;
        const char* detail;  // none: only that it failed
    } cases[] = {
        {"missing", [this] { std::filesystem::remove(script); }, "uninstall.sh not found"},
        {"group-writable script", [this] { ::chmod(script.c_str(), 0775); }, nullptr},
        {"world-writable folder", [this] { ::chmod(script.parent_path().c_str(), 0757); }, nullptr},
        {"a folder, not a file", [this] { std::filesystem::remove(script); std::filesystem::create_directories(script); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(script);
        writeFile(script, "#!/bin/sh\nexit 0\n", 0755);
        ::chmod(script.parent_path().c_str(), 0755);
        c.spoil();
        alerts.press(qs(L("アンインストール")));
        const std::size_t before = alerts.requests().size();
        run();
        EXPECT_FALSE(scriptRan());
        ASSERT_EQ(alerts.requests().size(), before + 2);
        EXPECT_EQ(alerts.requests().back().message.toStdString(), L("アンインストールできませんでした"));
        if (c.detail != nullptr) {
            EXPECT_EQ(alerts.requests().back().informativeText.toStdString(), c.detail);
        }
        EXPECT_EQ(readTextFile(LoginItem::entryPath()), entry);
        EXPECT_TRUE(exitCodes.empty());
    }
    ::chmod(script.parent_path().c_str(), 0755);
}
