#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "InMemoryTokenStore.h"
#include "SecretServiceClient.h"
#include "TokenStoring.h"

namespace pavlune {

// The user's tokens as one Secret Service password item (attributes "service" = `service()`,
// "account" = "pavlune-tokens"), its secret the JSON of AuthTokens.
//
// When no Secret Service answers (no session bus, no keyring daemon, no answer in time) the
// store keeps the tokens in memory for the rest of the run and says so once in "auth.log"; they
// are never written to a plain file. Calls are synchronous, may come from any thread, and each
// waits at most `callBound` for the service.
class KeychainTokenStore final : public TokenStoring {
public:
    static constexpr std::string_view account = "pavlune-tokens";
    static constexpr std::chrono::milliseconds defaultCallBound{20000};

    // Touches nothing in the Secret Service.
    explicit KeychainTokenStore(std::string service, std::chrono::milliseconds callBound = defaultCallBound);

    const std::string& service() const noexcept { return service_; }

    // Nothing when no item exists, the service refuses, or the item's data is not the JSON of
    // AuthTokens (such as the "signed-out" marker). Never throws.
    std::optional<AuthTokens> load() override;
    // Throws JsonError when the tokens cannot be encoded (before the service is asked) and
    // KeychainError when the service refuses; the item then keeps what it held.
    void save(const AuthTokens& tokens) override;
    // Deletes the item. If the service refuses, overwrites its data with "signed-out" so that
    // no tokens can be read from it, and writes one line to "auth.log". Never throws.
    void clear() noexcept override;

private:
    void useMemory(const SecretServiceFailure& failure) noexcept;

    std::string service_;
    SecretServiceClient client_;
    std::atomic<bool> inMemory_{false};
    InMemoryTokenStore memory_;
};

}  // namespace pavlune
