#include "api/RefreshCoordinator.h"

namespace pavlune {

QCoro::Task<AuthTokens> RefreshCoordinator::run(Operation operation, CancellationToken cancel) {
    // A finished renewal is not reused: its failure must not answer later callers, and a later
    // renewal finds fresh tokens in the store without asking the service again.
    if (!isRefreshing()) inFlight_ = SharedTask<AuthTokens>(start(std::move(operation)));
    const SharedTask<AuthTokens> renewal = inFlight_;
    co_return co_await renewal.wait(std::move(cancel));
}

QCoro::Task<AuthTokens> RefreshCoordinator::start(Operation operation) {
    // The operation is kept in this frame until it ends, with whatever it captured.
    co_return co_await operation();
}

}  // namespace pavlune
