#pragma once

#include <mutex>
#include <optional>

#include "api/TokenStoring.h"

namespace pavlune {

// Tokens kept only in this process, guarded by their own lock; gone when the process ends.
class InMemoryTokenStore final : public TokenStoring {
public:
    explicit InMemoryTokenStore(std::optional<AuthTokens> tokens = std::nullopt);

    std::optional<AuthTokens> load() override;
    void save(const AuthTokens& tokens) override;  // fails only when memory runs out
    void clear() noexcept override;

private:
    std::mutex lock_;
    std::optional<AuthTokens> tokens_;
};

}  // namespace pavlune
