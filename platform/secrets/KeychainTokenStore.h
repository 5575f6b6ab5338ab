#pragma once

#include <chrono>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QFuture>
#include <QThreadPool>

#include "SecretServiceClient.h"
#include "api/TokenStoring.h"
#include "async/SharedTask.h"

namespace pavlune {

// The user's tokens as one Secret Service password item (attributes "service" = `service()`,
// "account" = "pavlune-tokens"), its secret the JSON of AuthTokens.
//
// The tokens are kept in memory once read or written, so only the first load asks the Secret
// Service. Its calls run on one worker thread of the store's own, in the order they were made,
// each bounded by `callBound`: the asynchronous calls never hold up the main thread, `clear` never
// waits, and the synchronous `load` and `save` wait only for the worker.
//
// When no Secret Service answers (no session bus, no keyring daemon, no answer in time) the
// store keeps the tokens in memory for the rest of the run and says so once in "auth.log"; they
// are never written to a plain file. A service that answers with an unlock prompt has answered:
// the call then waits for the user however long that takes (isWaitingForUnlock() says so), and
// a read it ends is kept.
class KeychainTokenStore final : public TokenStoring {
public:
    static constexpr std::string_view account = "pavlune-tokens";
    static constexpr std::chrono::milliseconds defaultCallBound{20000};

    // Touches nothing in the Secret Service.
    explicit KeychainTokenStore(std::string service, std::chrono::milliseconds callBound = defaultCallBound);
    // The same on another item (a test's stand-in for the Secret Service).
    KeychainTokenStore(std::string service, std::shared_ptr<SecretItem> item);
    // Waits for the calls still queued, so a sign-out made just before reaches the service; an
    // unlock prompt still open is dismissed first.
    ~KeychainTokenStore() override;
    KeychainTokenStore(const KeychainTokenStore&) = delete;
    KeychainTokenStore& operator=(const KeychainTokenStore&) = delete;

    const std::string& service() const noexcept;

    // Nothing when no item exists, the service refuses (a keyring left locked), or the item's
    // data is not the JSON of AuthTokens (such as the "signed-out" marker). A refusal is not kept:
    // the next load asks again. Never throws. Not on the main thread: a first read may wait for
    // the user to unlock the keyring.
    std::optional<AuthTokens> load() override;
    // Throws JsonError when the tokens cannot be encoded (before the service is asked) and
    // KeychainError when the service refuses; the item and the tokens in memory then keep what
    // they held.
    void save(const AuthTokens& tokens) override;
    // Forgets the tokens at once and deletes the item in the background. If the service refuses,
    // the item's data is overwritten with "signed-out" so that no tokens can be read from it, and
    // one line goes to "auth.log". Never throws.
    void clear() noexcept override;
    // True once a read, save or clear has ended (or the tokens live in memory).
    bool isLoaded() override;

    bool isWaitingForUnlock() const override;
    void setOnWaitingForUnlockChange(std::function<void()> callback) override;
    // A clear that ends refused because of it leaves the item as it is, unlogged: the caller is
    // going away and the keyring stays locked.
    void dismissUnlockPrompts() noexcept override;

    // Main thread only. Loads that meet one lookup in progress share it.
    QCoro::Task<std::optional<AuthTokens>> loadAsync() override;
    QCoro::Task<> saveAsync(AuthTokens tokens) override;
    // clear(), ending once the item is deleted (or made unreadable) on the worker.
    QCoro::Task<> clearAsync() override;

    // Starts the first read of the item now, on the worker, for a caller that knows it will need
    // the tokens soon: the next load() or loadAsync() takes this read's answer instead of asking
    // again (a refusal is still not kept). Touches nothing that needs the application object.
    void prefetch();

    // Blocks until every call queued so far has ended.
    void waitForWrites();

private:
    struct Shared;

    QFuture<std::optional<AuthTokens>> startLookUp();
    // The tokens in memory gone, and no save still travelling may bring them back.
    void forget() noexcept;
    // The prefetched read when there is one not yet taken, else a new one.
    QFuture<std::optional<AuthTokens>> firstLookUp();
    static QCoro::Task<std::optional<AuthTokens>> finishLookUp(std::shared_ptr<Shared> shared,
                                                               QFuture<std::optional<AuthTokens>> lookup);

    std::shared_ptr<Shared> shared_;
    QThreadPool worker_;
    std::mutex prefetchLock_;
    QFuture<std::optional<AuthTokens>> prefetched_;
    SharedTask<std::optional<AuthTokens>> firstLoad_;
};

}  // namespace pavlune
