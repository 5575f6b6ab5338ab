#include "KeychainTokenStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "DiagnosticLog.h"
#include "Json.h"
#include "KeychainError.h"

namespace pavlune {
namespace {

// Written over the item when it cannot be deleted, so that it no longer decodes as tokens.
constexpr std::string_view signedOutMarker = "signed-out";

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::optional<AuthTokens> decode(const SecretLookup& lookup) {
    if (lookup.failure || !lookup.secret) return std::nullopt;
    try {
        return AuthTokens::fromJson(*lookup.secret);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

}  // namespace

// What the callers and the worker share. The tokens in memory are the store's answer once
// `known`; every save or clear made bumps `generation`, so a save that ends after a later one
// was made does not overwrite it.
struct KeychainTokenStore::Shared {
    Shared(std::string s, std::shared_ptr<SecretItem> i) : service(std::move(s)), item(std::move(i)) {}

    const std::string service;
    const std::shared_ptr<SecretItem> item;
    std::atomic<bool> inMemory{false};
    std::atomic<bool> promptsDismissed{false};

    // Whether a call waits on an unlock prompt, and who is told of a change.
    std::mutex waitingLock;
    bool waiting = false;
    std::function<void()> onWaitingChange;

    void setWaiting(bool now) {
        std::lock_guard guard(waitingLock);
        if (waiting == now) return;
        waiting = now;
        if (onWaitingChange) onWaitingChange();
    }

    std::mutex lock;
    bool known = false;
    std::optional<AuthTokens> tokens;
    std::uint64_t generation = 0;

    // The tokens in memory, when known.
    std::optional<std::optional<AuthTokens>> current() {
        std::lock_guard guard(lock);
        if (!known) return std::nullopt;
        return tokens;
    }

    void useMemory(const SecretServiceFailure& failure) noexcept {
        {
            std::lock_guard guard(lock);
            known = true;  // what memory holds (at most tokens saved since) is all there is now
        }
        if (inMemory.exchange(true)) return;
        try {
            DiagnosticLog::app().write(
                "auth.log", "Secret Service not available (" + oneLine(failure.message) +
                                "); sign-in tokens are kept in memory until the application quits");
        } catch (...) {
            // The note is lost; the tokens are still kept in memory.
        }
    }

    // On the worker: reads the item, and keeps what it read unless a save or clear came first.
    std::optional<AuthTokens> lookUp() {
        if (!inMemory) {
            const SecretLookup lookup = item->lookup();
            if (lookup.failure && lookup.failure->unavailable) {
                useMemory(*lookup.failure);
            } else if (lookup.failure) {
                return std::nullopt;  // refused (a locked keyring): asked again next time
            } else {
                std::optional<AuthTokens> read = decode(lookup);
                std::lock_guard guard(lock);
                if (!known) {
                    known = true;
                    tokens = std::move(read);
                }
            }
        }
        std::lock_guard guard(lock);
        return tokens;
    }

    // On the worker: writes the item; nothing on success.
    std::optional<SecretServiceFailure> store(const AuthTokens& saved, const std::string& data, std::uint64_t issued) {
        if (!inMemory) {
            const auto failure = item->store(service, data);
            if (failure && !failure->unavailable) return failure;
            if (failure) useMemory(*failure);
        }
        std::lock_guard guard(lock);
        if (generation == issued) {
            known = true;
            tokens = saved;
        }
        return std::nullopt;
    }

    // On the worker: deletes the item, or at least makes it unreadable.
    void erase() noexcept {
        if (inMemory) return;
        try {
            const auto deleteFailure = item->clear();
            if (!deleteFailure) return;
            if (deleteFailure->unavailable) {
                useMemory(*deleteFailure);
                return;
            }
            // Its prompt dismissed for a caller that is going: neither the overwrite (it would
            // prompt again) nor a log line (the caller may be removing the log folder).
            if (promptsDismissed) return;
            const auto overwriteFailure = item->store(service, signedOutMarker);
            const bool cleared = !decode(item->lookup()).has_value();
            if (promptsDismissed) return;
            DiagnosticLog::app().write(
                "auth.log", "Keychain delete failed status=" + std::to_string(deleteFailure->code) +
                                "; overwrite status=" + std::to_string(overwriteFailure ? overwriteFailure->code : 0) +
                                " cleared=" + (cleared ? "true" : "false"));
        } catch (...) {
            // Nothing reaches the caller; at worst the log line is lost.
        }
    }

    // Called by the thread that saves: the number of this save.
    std::uint64_t issue() {
        std::lock_guard guard(lock);
        return ++generation;
    }
};

KeychainTokenStore::KeychainTokenStore(std::string service, std::chrono::milliseconds callBound)
    : KeychainTokenStore(service, std::make_shared<SecretServiceClient>(service, std::string(account), callBound)) {}

KeychainTokenStore::KeychainTokenStore(std::string service, std::shared_ptr<SecretItem> item)
    : shared_(std::make_shared<Shared>(std::move(service), std::move(item))) {
    // One thread: the service sees the calls in the order they were made.
    worker_.setMaxThreadCount(1);
    // Weakly: the item, shared with whoever made it, may outlive the store.
    shared_->item->observePrompts([weak = std::weak_ptr<Shared>(shared_)](bool waiting) {
        if (const auto shared = weak.lock()) shared->setWaiting(waiting);
    });
}

KeychainTokenStore::~KeychainTokenStore() {
    shared_->item->endPrompts();
    waitForWrites();
    setOnWaitingForUnlockChange({});
}

const std::string& KeychainTokenStore::service() const noexcept { return shared_->service; }

void KeychainTokenStore::waitForWrites() { worker_.waitForDone(); }

QFuture<std::optional<AuthTokens>> KeychainTokenStore::startLookUp() {
    return QtConcurrent::run(&worker_, [shared = shared_] { return shared->lookUp(); });
}

void KeychainTokenStore::prefetch() {
    std::lock_guard guard(prefetchLock_);
    if (!prefetched_.isValid()) prefetched_ = startLookUp();
}

QFuture<std::optional<AuthTokens>> KeychainTokenStore::firstLookUp() {
    QFuture<std::optional<AuthTokens>> prefetched;
    {
        std::lock_guard guard(prefetchLock_);
        prefetched = std::exchange(prefetched_, {});
    }
    return prefetched.isValid() ? prefetched : startLookUp();
}

bool KeychainTokenStore::isLoaded() { return shared_->current().has_value(); }

bool KeychainTokenStore::isWaitingForUnlock() const {
    std::lock_guard guard(shared_->waitingLock);
    return shared_->waiting;
}

void KeychainTokenStore::setOnWaitingForUnlockChange(std::function<void()> callback) {
    std::lock_guard guard(shared_->waitingLock);
    shared_->onWaitingChange = std::move(callback);
}

void KeychainTokenStore::dismissUnlockPrompts() noexcept {
    shared_->promptsDismissed = true;
    shared_->item->endPrompts();
}

std::optional<AuthTokens> KeychainTokenStore::load() {
    if (auto known = shared_->current()) return *known;
    std::optional<AuthTokens> read = firstLookUp().result();
    // A save or a sign-out made since the prefetch started comes first.
    if (auto known = shared_->current()) return *known;
    return read;
}

QCoro::Task<std::optional<AuthTokens>> KeychainTokenStore::loadAsync() {
    if (auto known = shared_->current()) co_return *known;
    if (!firstLoad_.isValid() || firstLoad_.isDone()) {
        firstLoad_ = SharedTask<std::optional<AuthTokens>>(finishLookUp(shared_, firstLookUp()));
    }
    const SharedTask<std::optional<AuthTokens>> lookup = firstLoad_;
    co_return co_await lookup.wait();
}

QCoro::Task<std::optional<AuthTokens>> KeychainTokenStore::finishLookUp(std::shared_ptr<Shared> shared,
                                                                        QFuture<std::optional<AuthTokens>> lookup) {
    std::optional<AuthTokens> read = co_await lookup;
    // A sign-out or a save may have ended while the answer travelled back.
    if (auto known = shared->current()) co_return *known;
    co_return read;
}

void KeychainTokenStore::save(const AuthTokens& tokens) {
    std::string data = tokens.toJson();
    const std::uint64_t issued = shared_->issue();
    const auto failure =
        QtConcurrent::run(&worker_, [shared = shared_, tokens, data = std::move(data), issued] {
            return shared->store(tokens, data, issued);
        }).result();
    if (failure) throw KeychainError(failure->code, failure->message);
}

QCoro::Task<> KeychainTokenStore::saveAsync(AuthTokens tokens) {
    std::string data = tokens.toJson();
    const std::uint64_t issued = shared_->issue();
    QFuture<std::optional<SecretServiceFailure>> saved =
        QtConcurrent::run(&worker_, [shared = shared_, tokens = std::move(tokens), data = std::move(data), issued] {
            return shared->store(tokens, data, issued);
        });
    const auto failure = co_await saved;
    if (failure) throw KeychainError(failure->code, failure->message);
}

void KeychainTokenStore::clear() noexcept {
    forget();
    if (shared_->inMemory) return;
    try {
        worker_.start([shared = shared_] { shared->erase(); });
    } catch (...) {
        // Out of memory: the tokens are forgotten for this run even though the item stays.
    }
}

QCoro::Task<> KeychainTokenStore::clearAsync() {
    forget();
    if (shared_->inMemory) co_return;
    // After the calls queued before it, as clear() is.
    QFuture<void> erased = QtConcurrent::run(&worker_, [shared = shared_] { shared->erase(); });
    co_await erased;
}

void KeychainTokenStore::forget() noexcept {
    std::lock_guard guard(shared_->lock);
    ++shared_->generation;
    shared_->known = true;
    shared_->tokens.reset();
}

}  // namespace pavlune
