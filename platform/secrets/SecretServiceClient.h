#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

// Why a Secret Service call did not succeed.
struct SecretServiceFailure {
    // No Secret Service answered: no session bus, nobody owns the name, the bus or the service
    // went away, or no answer came within the bound. Anything else is a refusal by the service.
    bool unavailable = false;
    std::int32_t code = 0;
    std::string message;
};

struct SecretLookup {
    std::optional<std::string> secret;  // nothing when no item matches
    std::optional<SecretServiceFailure> failure;
};

// One password item: what the token store needs of the Secret Service. Calls are synchronous
// and may take long; the store makes them off the main thread, one at a time.
class SecretItem {
public:
    virtual ~SecretItem() = default;

    virtual SecretLookup lookup() const = 0;
    // Creates the item, or replaces the secret of the existing one.
    virtual std::optional<SecretServiceFailure> store(std::string_view label, std::string_view secret) const = 0;
    // Deletes the item; no item is success, one that stays is not.
    virtual std::optional<SecretServiceFailure> clear() const = 0;
    // Dismisses the unlock prompt a call waits on, and any a later call opens: the caller is
    // going away. Safe from any thread.
    virtual void endPrompts() noexcept {}
    // `observer` is told true when a call of this item starts waiting on an unlock prompt it
    // opened, and false once no call of it waits any more; on the thread of the call. Set before
    // the first call.
    virtual void observePrompts(std::function<void(bool waiting)> observer) { (void)observer; }
};

// One password item of the Secret Service, found by exactly the attributes "service" and
// "account". Every call is synchronous but bounded: it runs the asynchronous libsecret call on a
// private main context of the calling thread and cancels it when `bound` passes, so a bus that
// never answers (D-Bus activation, a service that hangs) cannot block the caller for good. An
// unlock prompt the service opens ends the bound: the service has answered, and the user takes
// the time they need to type the password. A prompt the user dismisses is a refusal. A prompt
// belongs to the call that opened it: the calls of other items (or other threads) in progress
// at the time keep their bound and their own outcome.
class SecretServiceClient final : public SecretItem {
public:
    SecretServiceClient(std::string service, std::string account, std::chrono::milliseconds bound);
    ~SecretServiceClient() override;

    SecretLookup lookup() const override;

    // Creates the item in the default collection, or replaces the secret of the existing one.
    std::optional<SecretServiceFailure> store(std::string_view label, std::string_view secret) const override;

    // Deletes every matching item; no matching item is success, a locked one that stays is not.
    std::optional<SecretServiceFailure> clear() const override;

    void endPrompts() noexcept override;
    void observePrompts(std::function<void(bool waiting)> observer) override;

    // What the calls of one client share about prompts: whether they are to be dismissed, how
    // many calls wait on one, and who is told.
    struct Prompts;

private:
    std::string service_;
    std::string account_;
    std::chrono::milliseconds bound_;
    std::shared_ptr<Prompts> prompts_;
};

}  // namespace pavlune
