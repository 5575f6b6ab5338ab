#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "api/AuthTokens.h"

namespace pavlune {

// Where the document-service client keeps the signed-in user's tokens. The synchronous calls
// may come from any thread; the asynchronous ones belong to the main thread, which a store on a
// slow backend must never hold up.
class TokenStoring {
public:
    virtual ~TokenStoring() = default;

    // The stored tokens, or nothing when none are stored or they cannot be read. Never throws.
    virtual std::optional<AuthTokens> load() = 0;
    // Replaces the stored tokens. Throws (a pavlune::Error) when they could not be stored; the
    // previous tokens are then left as they were.
    virtual void save(const AuthTokens& tokens) = 0;
    // Forgets the stored tokens. Never fails.
    virtual void clear() noexcept = 0;

    // Whether load() answers at once, from what the store holds itself: a store that reads a slow
    // backend says false until a read, save or clear of this run has ended. Never waits. By
    // default true, for stores that never wait.
    virtual bool isLoaded() { return true; }

    // Whether a call of the store waits for the user to unlock the keyring the tokens are kept
    // in (an unlock prompt is open). Never waits. By default false.
    virtual bool isWaitingForUnlock() const { return false; }
    // `callback` runs, on any thread, each time isWaitingForUnlock() changes; an empty one
    // stops the calls, and once this returns the previous callback runs no more.
    virtual void setOnWaitingForUnlockChange(std::function<void()> callback) { (void)callback; }
    // Dismisses the unlock prompt a call waits on, and any a later call would open: for a caller
    // that cannot wait any longer (the program is about to end). Those calls end refused.
    virtual void dismissUnlockPrompts() noexcept {}

    // The same as load() and save(), awaited. By default they call the synchronous ones.
    virtual QCoro::Task<std::optional<AuthTokens>> loadAsync();
    virtual QCoro::Task<> saveAsync(AuthTokens tokens);
    // The same as clear(), ending only once the backend has forgotten the tokens too (a process
    // about to end must not leave them behind). Never fails. By default it calls clear().
    virtual QCoro::Task<> clearAsync();
};

}  // namespace pavlune
