// The Secret Service store against real peers. Each suite needs its own process, because the
// session bus connection is per process: ctest runs the program once per scenario, naming it in
// PAVLUNE_TEST_SECRET_SERVICE ("keyring": a private gnome-keyring-daemon started by
// run_keyring_test.sh; "none": no bus at all; "silent": a bus socket that never answers).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Json.h"
#include "KeychainError.h"
#include "KeychainTokenStore.h"
#include "TestFiles.h"
#include "TestFolder.h"
#include "UniqueFd.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

const std::string serviceName = "com.brelwick.quoddle.app.auth";

// Token texts that must never show up in a log or a file.
const AuthTokens full{"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJrZXlyaW5nLXVzZXIifQ.c2lnbmF0dXJl", "refresh-4f1c9e77d2",
                      "apple-000123", "someone@example.org"};
const AuthTokens bare{"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvdGhlciJ9.c2ln", "refresh-8a2b7c", std::nullopt, std::nullopt};

bool scenarioIs(const char* name) {
    const char* value = std::getenv("PAVLUNE_TEST_SECRET_SERVICE");
    return value != nullptr && std::string(value) == name;
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command line, feeding `input` on its standard input when given.
CommandResult run(const std::string& command, const std::optional<std::string>& input = std::nullopt) {
    CommandResult result;
    if (input) {
        FILE* pipe = ::popen(command.c_str(), "w");
        if (pipe == nullptr) return result;
        std::fwrite(input->data(), 1, input->size(), pipe);
        result.status = ::pclose(pipe);
    } else {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
        result.status = ::pclose(pipe);
    }
    if (result.status != -1 && WIFEXITED(result.status)) result.status = WEXITSTATUS(result.status);
    return result;
}

// The one log folder of this process; DiagnosticLog::app() reads XDG_STATE_HOME once.
fs::path authLog() {
    return fs::path(std::getenv("XDG_STATE_HOME")) / "Pavlune" / "Logs" / "auth.log";
}

// Points the process's home and state folders into `folder` before anything reads them.
void useFolder(const fs::path& folder) {
    fs::create_directories(folder / "home");
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
}

// No file below `folder` holds a token text.
void expectNoTokenInFiles(const fs::path& folder, const AuthTokens& tokens) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string text = readTextFile(entry.path());
        EXPECT_EQ(text.find(tokens.refreshToken), std::string::npos) << entry.path();
        EXPECT_EQ(text.find(tokens.accessToken), std::string::npos) << entry.path();
    }
}

// ---------------------------------------------------------------------------------------------
// A real Secret Service.

class KeyringStore : public testing::Test {
protected:
    void SetUp() override {
        if (!scenarioIs("keyring")) GTEST_SKIP() << "needs run_keyring_test.sh";
        run("secret-tool clear service " + serviceName + " account pavlune-tokens");
    }

    static std::string lookupCommand(const std::string& service = serviceName,
                                     const std::string& account = "pavlune-tokens") {
        return "secret-tool lookup service '" + service + "' account '" + account + "'";
    }
    static std::string storeCommand(const std::string& service = serviceName,
                                    const std::string& account = "pavlune-tokens") {
        return "secret-tool store --label=test service '" + service + "' account '" + account + "'";
    }

    // How many items carry our two attributes.
    static std::size_t itemCount() {
        const auto items = run("secret-tool search --all service " + serviceName + " account pavlune-tokens 2>&1");
        std::size_t count = 0;
        for (auto at = items.output.find("secret = "); at != std::string::npos; at = items.output.find("secret = ", at + 1))
            ++count;
        return count;
    }

    KeychainTokenStore store{serviceName};
};

TEST_F(KeyringStore, SavedTokensAreReadBackBySecretToolUntilCleared) {
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(full);

    const auto found = run(lookupCommand());
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(Json::parse(found.output), Json::parse(full.toJson()));
    EXPECT_EQ(store.load(), full);

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);  // forgotten at once
    store.waitForWrites();
    const auto gone = run(lookupCommand());
    EXPECT_NE(gone.status, 0);
    EXPECT_EQ(gone.output, "");
    EXPECT_EQ(KeychainTokenStore(serviceName).load(), std::nullopt);
    EXPECT_FALSE(fs::exists(authLog()));  // a delete that worked is not logged
}

TEST_F(KeyringStore, SaveReplacesTheOneItemAndWritesOnlyPresentFields) {
    store.save(full);
    store.save(bare);

    EXPECT_EQ(itemCount(), 1U);

    const auto found = run(lookupCommand());
    EXPECT_EQ(found.output, R"({"accessToken":")" + bare.accessToken + R"(","refreshToken":")" + bare.refreshToken + "\"}");
    EXPECT_EQ(store.load(), bare);
}

TEST_F(KeyringStore, ItemsWrittenByAnotherToolAreReadByTheirData) {
    ASSERT_EQ(run(storeCommand(), full.toJson()).status, 0);
    EXPECT_EQ(store.load(), full);

    // Each read by a store of its own: a store reads the item once and then keeps what it read.
    for (const char* data : {"signed-out", "{}", R"({"accessToken":"a"})", "not json"}) {
        ASSERT_EQ(run(storeCommand(), std::string(data)).status, 0);
        EXPECT_EQ(KeychainTokenStore(serviceName).load(), std::nullopt) << data;
        // The unreadable item is left as it is.
        EXPECT_EQ(run(lookupCommand()).output, data);
    }

    // A save takes that item over rather than adding a second one beside it.
    store.save(bare);
    EXPECT_EQ(itemCount(), 1U);
    EXPECT_EQ(store.load(), bare);
}

TEST_F(KeyringStore, OnlyTheItemWithBothAttributesIsTouched) {
    ASSERT_EQ(run(storeCommand("other.service"), "keep-1").status, 0);
    ASSERT_EQ(run(storeCommand(serviceName, "other-account"), "keep-2").status, 0);

    EXPECT_EQ(store.load(), std::nullopt);
    store.save(full);
    store.clear();
    store.clear();  // nothing left to delete: still silent
    store.waitForWrites();

    EXPECT_EQ(run(lookupCommand("other.service")).output, "keep-1");
    EXPECT_EQ(run(lookupCommand(serviceName, "other-account")).output, "keep-2");
    EXPECT_FALSE(fs::exists(authLog()));
    run("secret-tool clear service other.service account pavlune-tokens");
    run("secret-tool clear service " + serviceName + " account other-account");
}

TEST_F(KeyringStore, KeyringFilesDoNotHoldTokensInPlainText) {
    store.save(full);
    expectNoTokenInFiles(std::getenv("HOME"), full);
    store.clear();
    store.waitForWrites();
}

// A locked keyring (here nobody can answer the unlock prompt): nothing can be read, a save is
// refused with the service's error, and a clear that cannot delete says so in "auth.log".
// Runs last: it leaves the keyring locked.
TEST_F(KeyringStore, LockedKeyringRefusesAndClearIsLogged) {
    store.save(full);
    ASSERT_EQ(run("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                  "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null")
                  .status,
              0);

    EXPECT_EQ(KeychainTokenStore(serviceName).load(), std::nullopt);
    try {
        store.save(bare);
        ADD_FAILURE() << "a save into a locked keyring succeeded";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.description().rfind("Keychain error " + std::to_string(error.status()) + ": ", 0), 0U)
            << error.description();
        EXPECT_NE(error.status(), 0);
    }

    store.clear();
    store.waitForWrites();
    const std::string log = readTextFile(authLog());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("Keychain delete failed status=2; overwrite status="), std::string::npos) << log;
    EXPECT_NE(log.find(" cleared=true"), std::string::npos) << log;
    // Still the keyring, not the memory fallback: a save is still refused.
    EXPECT_THROW(store.save(full), KeychainError);
}

// ---------------------------------------------------------------------------------------------
// A keyring that asks the user to unlock it (the stand-in prompting_secret_service.py): the
// prompt stays open until the test answers it, far past the store's bound.

class PromptedKeyring : public testing::Test {
protected:
    // Long enough that a loaded machine still connects and reaches the prompt within it.
    static constexpr std::chrono::milliseconds bound{2000};

    void SetUp() override {
        if (!scenarioIs("prompt")) GTEST_SKIP() << "needs run_keyring_test.sh with the prompting stand-in";
        ASSERT_EQ(control("Store", "'" + full.toJson() + "'").status, 0);
    }

    static CommandResult control(const std::string& method, const std::string& arguments = "") {
        return run("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
                   "org.pavlune.test.PromptControl." + method + " " + arguments);
    }
    // Searches made, prompts shown and prompts dismissed by the caller, as the stand-in counted.
    static std::array<int, 3> counts() {
        std::array<int, 3> numbers{-1, -1, -1};
        const std::string text = control("Counts").output;
        std::sscanf(text.c_str(), "(%d, %d, %d)", &numbers[0], &numbers[1], &numbers[2]);
        return numbers;
    }
    // Waits for the stand-in to show prompt number `n`; gives up at once when the read ended
    // without one, and after half a minute.
    static bool promptShown(int n, const std::future<std::optional<AuthTokens>>* reading = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (counts()[1] < n) {
            if (reading != nullptr && reading->wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                ADD_FAILURE() << "the read ended without showing prompt " << n;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits for the stand-in to hold a search, for half a minute at most.
    static bool searchHeld() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (control("Held").output.find("(1,)") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool loggedMemoryFallback() {
        return fs::exists(authLog()) && readTextFile(authLog()).find("in memory") != std::string::npos;
    }
};

TEST_F(PromptedKeyring, APromptOpenPastTheBoundIsTheUsersTimeNotAMissingKeyring) {
    struct Case {
        const char* name;
        bool unlocked;
    };
    for (const Case c : {Case{"unlocked", true}, Case{"dismissed", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(control("Store", "'" + full.toJson() + "'").status, 0);
        const int shown = counts()[1];
        KeychainTokenStore store(serviceName, bound);
        auto reading = std::async(std::launch::async, [&store] { return store.load(); });
        ASSERT_TRUE(promptShown(shown + 1, &reading));
        // Held past the bound: still waiting for the user, no fallback to memory.
        EXPECT_EQ(reading.wait_for(bound * 3), std::future_status::timeout);
        ASSERT_EQ(control("Answer", c.unlocked ? "true" : "false").status, 0);
        EXPECT_EQ(reading.get(), c.unlocked ? std::optional<AuthTokens>(full) : std::nullopt);
        EXPECT_FALSE(loggedMemoryFallback());
        if (c.unlocked) continue;
        // A keyring left locked is not "no sign-in": the next read asks again and gets it.
        auto again = std::async(std::launch::async, [&store] { return store.load(); });
        ASSERT_TRUE(promptShown(shown + 2, &again));
        ASSERT_EQ(control("Answer", "true").status, 0);
        EXPECT_EQ(again.get(), full);
        EXPECT_FALSE(loggedMemoryFallback());
    }
}

// Another item's call in progress when the prompt opens (its search held by the stand-in) keeps
// its own outcome: the prompt, and its dismissal, belong to the read that opened it. That read's
// store says it waits for the unlock while the prompt is open, the other item never does.
TEST_F(PromptedKeyring, APromptBelongsToTheCallThatOpenedIt) {
    ASSERT_EQ(control("HoldSearches", "true").status, 0);
    SecretServiceClient other(serviceName + ".held", "pavlune-tokens", std::chrono::seconds(60));
    std::atomic<int> otherWaits{0};
    other.observePrompts([&otherWaits](bool waiting) { otherWaits += waiting ? 1 : 0; });
    auto otherLookup = std::async(std::launch::async, [&other] { return other.lookup(); });
    ASSERT_TRUE(searchHeld());

    const int shown = counts()[1];
    KeychainTokenStore store(serviceName, bound);
    EXPECT_FALSE(store.isWaitingForUnlock());
    auto reading = std::async(std::launch::async, [&store] { return store.load(); });
    ASSERT_TRUE(promptShown(shown + 1, &reading));
    EXPECT_TRUE(store.isWaitingForUnlock());
    ASSERT_EQ(control("Answer", "false").status, 0);
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_FALSE(store.isWaitingForUnlock());

    ASSERT_EQ(control("ReleaseSearches").status, 0);
    const SecretLookup found = otherLookup.get();
    EXPECT_FALSE(found.failure.has_value()) << found.failure->message;
    EXPECT_FALSE(found.secret.has_value());
    EXPECT_EQ(otherWaits, 0);
}

TEST_F(PromptedKeyring, AStoreThatGoesDismissesItsOpenPrompt) {
    const auto before = counts();
    {
        KeychainTokenStore store(serviceName, bound);
        store.prefetch();
        ASSERT_TRUE(promptShown(before[1] + 1));
    }  // returns without an answer from the user
    EXPECT_EQ(counts()[2], before[2] + 1);
}

// ---------------------------------------------------------------------------------------------
// No Secret Service: tokens stay in memory for the run.

void expectInMemoryForTheRun(KeychainTokenStore& store, const fs::path& folder) {
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(full);
    EXPECT_EQ(store.load(), full);
    store.save(bare);
    EXPECT_EQ(store.load(), bare);
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    store.save(full);
    EXPECT_EQ(store.load(), full);

    const std::string log = readTextFile(authLog());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("in memory"), std::string::npos) << log;
    expectNoTokenInFiles(folder, full);
    expectNoTokenInFiles(folder, bare);
}

TEST(NoSecretService, TokensLiveInMemoryAndOneLineIsLogged) {
    if (!scenarioIs("none")) GTEST_SKIP() << "runs as its own ctest entry";
    TestFolder folder;
    useFolder(folder.path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder.path() / "no-bus").string()).c_str(), 1);

    KeychainTokenStore store(serviceName);
    expectInMemoryForTheRun(store, folder.path());
}

TEST(SilentSecretService, CallsEndAtTheBoundAndFallBackToMemory) {
    if (!scenarioIs("silent")) GTEST_SKIP() << "runs as its own ctest entry";
    TestFolder folder;
    useFolder(folder.path());

    // A socket that accepts connections (through its backlog) but never says a word.
    const fs::path socketPath = folder.path() / "silent-bus";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(static_cast<bool>(listener));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.string().size(), sizeof(address.sun_path));
    std::copy_n(socketPath.c_str(), socketPath.string().size(), address.sun_path);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);

    KeychainTokenStore store(serviceName, std::chrono::milliseconds(300));
    expectInMemoryForTheRun(store, folder.path());
}

}  // namespace
