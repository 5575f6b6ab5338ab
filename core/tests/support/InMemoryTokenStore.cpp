#include "InMemoryTokenStore.h"

#include <utility>

namespace pavlune {

InMemoryTokenStore::InMemoryTokenStore(std::optional<AuthTokens> tokens) : tokens_(std::move(tokens)) {}

std::optional<AuthTokens> InMemoryTokenStore::load() {
    std::lock_guard guard(lock_);
    return tokens_;
}

void InMemoryTokenStore::save(const AuthTokens& tokens) {
    std::lock_guard guard(lock_);
    tokens_ = tokens;
}

void InMemoryTokenStore::clear() noexcept {
    std::lock_guard guard(lock_);
    tokens_.reset();
}

}  // namespace pavlune
