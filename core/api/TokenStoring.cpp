#include "api/TokenStoring.h"

namespace pavlune {

QCoro::Task<std::optional<AuthTokens>> TokenStoring::loadAsync() { co_return load(); }

QCoro::Task<> TokenStoring::saveAsync(AuthTokens tokens) {
    save(tokens);
    co_return;
}

QCoro::Task<> TokenStoring::clearAsync() {
    clear();
    co_return;
}

}  // namespace pavlune
