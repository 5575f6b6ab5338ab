// The token store seen from the main thread: a slow Secret Service never holds up the event
// loop, the tokens are read from it once, and writes reach it in order. "HeldSecretService"
// runs on a stand-in item whose calls each take a while; "KeyringAsync" on a real Secret
// Service (run_keyring_test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "api/APIClient.h"
#include "APIClientTestSupport.h"
#include "KeychainError.h"
#include "KeychainTokenStore.h"
#include "LatenessProbe.h"
#include "RunTask.h"
#include "TestFolder.h"

using namespace pavlune;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const AuthTokens stored{makeJWT("account-a", std::nullopt, "stored"), "refresh-stored", std::nullopt, std::nullopt};
const AuthTokens renewed{makeJWT("account-a", std::nullopt, "renewed"), "refresh-renewed", std::nullopt, std::nullopt};

// A Secret Service item whose every call is held for `hold` on the calling thread, and which
// notes any call made on the main thread.
class HeldItem final : public SecretItem {
public:
    explicit HeldItem(std::chrono::milliseconds hold) : hold_(hold) {}

    bool calledOnMainThread() const { return calledOnMainThread_; }

    SecretLookup lookup() const override {
        hold();
        std::lock_guard guard(lock_);
        calls.push_back("lookup");
        SecretLookup lookup;
        lookup.secret = secret;
        return lookup;
    }
    std::optional<SecretServiceFailure> store(std::string_view, std::string_view data) const override {
        hold();
        std::lock_guard guard(lock_);
        calls.push_back("store");
        if (refuseStores) return SecretServiceFailure{false, 2, "Cannot create an item in a locked collection"};
        secret = std::string(data);
        return std::nullopt;
    }
    std::optional<SecretServiceFailure> clear() const override {
        hold();
        std::lock_guard guard(lock_);
        calls.push_back("clear");
        secret.reset();
        return std::nullopt;
    }

    std::vector<std::string> callsMade() const {
        std::lock_guard guard(lock_);
        return calls;
    }

    mutable std::optional<std::string> secret = stored.toJson();
    std::atomic<bool> refuseStores{false};

private:
    void hold() const {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) calledOnMainThread_ = true;
        std::this_thread::sleep_for(hold_);
    }

    std::chrono::milliseconds hold_;
    mutable std::atomic<bool> calledOnMainThread_{false};
    mutable std::mutex lock_;
    mutable std::vector<std::string> calls;
};

}  // namespace

TEST(HeldSecretService, MainThreadKeepsTurningAndTokensAreReadOnce) {
    TestFolder folder;
    DiagnosticLog log(folder.path());
    auto item = std::make_shared<HeldItem>(5s);
    auto store = std::make_shared<KeychainTokenStore>("com.brelwick.quoddle.app.auth", item);
    auto transport = std::make_shared<ScriptedTransport>(
        [](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(200, "{}"); });
    APIClient client(QUrl("https://api.test.example/"), transport, store, log);

    LatenessProbe probe;
    const auto start = std::chrono::steady_clock::now();
    std::vector<QCoro::Task<QByteArray>> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(client.documentProperty(std::to_string(i)));
    for (auto& call : calls) EXPECT_EQ(runTask(std::move(call)), "{}");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);  // the lookup was held all along

    EXPECT_FALSE(item->calledOnMainThread());
    EXPECT_LE(probe.worst(), 1s);
    EXPECT_EQ(item->callsMade(), std::vector<std::string>{"lookup"});
    EXPECT_EQ(transport->requests.size(), 20u);
    for (const HTTPRequest& request : transport->requests) EXPECT_EQ(bearer(request), stored.accessToken);
}

TEST(HeldSecretService, RenewedTokensAreSavedOffTheMainThreadAndARefusalIsReported) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "saved");
        TestFolder folder;
        DiagnosticLog log(folder.path());
        auto item = std::make_shared<HeldItem>(2s);
        item->refuseStores = refused;
        auto store = std::make_shared<KeychainTokenStore>("com.brelwick.quoddle.app.auth", item);
        auto transport = std::make_shared<ScriptedTransport>([](const HTTPRequest& request) -> QCoro::Task<HTTPResponse> {
            if (request.url.path() == "/login/refresh") co_return tokenPairResponse(renewed.accessToken, renewed.refreshToken);
            co_return respond(bearer(request) == renewed.accessToken ? 200 : 401, "{}");
        });
        APIClient client(QUrl("https://api.test.example/"), transport, store, log);

        LatenessProbe probe;
        try {
            EXPECT_EQ(runTask(client.documentProperty("7")), "{}");
            EXPECT_FALSE(refused);
        } catch (const KeychainError& error) {
            EXPECT_TRUE(refused);
            EXPECT_EQ(error.status(), 2);
        }
        EXPECT_FALSE(item->calledOnMainThread());
        EXPECT_LE(probe.worst(), 1s);
        EXPECT_EQ(item->callsMade(), (std::vector<std::string>{"lookup", "store"}));
        // A refused save keeps what was there, in the item and in memory.
        EXPECT_EQ(runTask(store->loadAsync()), refused ? stored : renewed);
        EXPECT_EQ(AuthTokens::fromJson(*item->secret), refused ? stored : renewed);
    }
}

TEST(HeldSecretService, WritesReachTheServiceInTheOrderMade) {
    auto item = std::make_shared<HeldItem>(100ms);
    {
        KeychainTokenStore store("com.brelwick.quoddle.app.auth", item);
        LatenessProbe probe;
        QCoro::Task<> saving = store.saveAsync(renewed);
        store.clear();  // at once, though the save is still out
        EXPECT_EQ(runTask(store.loadAsync()), std::nullopt);
        runTask(std::move(saving));
        // The save ended after the sign-out was made: the sign-out stands.
        EXPECT_EQ(store.load(), std::nullopt);
        EXPECT_FALSE(item->calledOnMainThread());
    }  // waits for the delete
    EXPECT_EQ(item->callsMade(), (std::vector<std::string>{"store", "clear"}));
    EXPECT_EQ(item->secret, std::nullopt);
}

// The awaited sign-out of a program about to end: done only once the item is gone from the
// service, the service called only off the main thread.
TEST(HeldSecretService, AnAwaitedClearEndsOnceTheItemIsGone) {
    auto item = std::make_shared<HeldItem>(200ms);
    KeychainTokenStore store("com.brelwick.quoddle.app.auth", item);
    QCoro::Task<> saving = store.saveAsync(renewed);
    runTask(store.clearAsync());
    EXPECT_EQ(item->callsMade(), (std::vector<std::string>{"store", "clear"}));
    EXPECT_EQ(item->secret, std::nullopt);
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(item->calledOnMainThread());
    runTask(std::move(saving));
}

TEST(KeyringAsync, SavesLoadsAndClearsFromTheWorker) {
    const char* scenario = std::getenv("PAVLUNE_TEST_SECRET_SERVICE");
    if (scenario == nullptr || std::string(scenario) != "keyring") GTEST_SKIP() << "needs run_keyring_test.sh";
    const std::string service = "com.brelwick.quoddle.app.auth.async-test";
    {
        KeychainTokenStore store(service);
        runTask(store.saveAsync(stored));
        EXPECT_EQ(runTask(store.loadAsync()), stored);
    }
    {
        KeychainTokenStore fresh(service);
        EXPECT_EQ(runTask(fresh.loadAsync()), stored);
        fresh.clear();
        EXPECT_EQ(fresh.load(), std::nullopt);
    }
    KeychainTokenStore afterwards(service);
    EXPECT_EQ(runTask(afterwards.loadAsync()), std::nullopt);
}

TEST(HeldSecretService, TheFirstReadAwaitedLeavesNoSynchronousReadWaiting) {
    TestFolder folder;
    DiagnosticLog log(folder.path());
    auto item = std::make_shared<HeldItem>(2s);
    auto store = std::make_shared<KeychainTokenStore>("com.brelwick.quoddle.app.auth", item);
    auto transport = std::make_shared<ScriptedTransport>(
        [](const HTTPRequest&) -> QCoro::Task<HTTPResponse> { co_return respond(200, "{}"); });
    APIClient client(QUrl("https://api.test.example/"), transport, store, log);

    {
        LatenessProbe probe;
        runTask(client.loadTokens());
        EXPECT_LE(probe.worst(), 1s);
    }
    // Answered from memory: no call to the service, no wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.isSignedIn());
    EXPECT_EQ(client.currentTokens(), stored);
    EXPECT_EQ(client.currentAccountID(), "account-a");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(item->calledOnMainThread());
    EXPECT_EQ(item->callsMade(), std::vector<std::string>{"lookup"});
}

TEST(HeldSecretService, APrefetchedReadAnswersTheFirstLoadsWithoutAskingAgain) {
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "loadAsync" : "load");
        auto item = std::make_shared<HeldItem>(300ms);
        KeychainTokenStore store("com.brelwick.quoddle.app.auth", item);
        store.prefetch();
        store.prefetch();  // one read, however often asked
        EXPECT_EQ(awaited ? runTask(store.loadAsync()) : store.load(), stored);
        EXPECT_EQ(store.load(), stored);
        EXPECT_EQ(runTask(store.loadAsync()), stored);
        EXPECT_FALSE(item->calledOnMainThread());
        EXPECT_EQ(item->callsMade(), std::vector<std::string>{"lookup"});
    }
}
