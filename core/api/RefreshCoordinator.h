#pragma once

#include <functional>

#include <QCoro/QCoroTask>

#include "api/AuthTokens.h"
#include "async/CancellationToken.h"
#include "async/SharedTask.h"

namespace pavlune {

// Runs token renewals single-flight. A main-thread object: while one renewal runs, every other
// caller waits for it and gets its tokens or its failure; a caller arriving after it ended
// starts the next one. A waiter's cancellation ends only its own wait, never the renewal.
class RefreshCoordinator {
public:
    using Operation = std::function<QCoro::Task<AuthTokens>()>;

    QCoro::Task<AuthTokens> run(Operation operation, CancellationToken cancel = {});

    bool isRefreshing() const noexcept { return inFlight_.isValid() && !inFlight_.isDone(); }

private:
    static QCoro::Task<AuthTokens> start(Operation operation);

    SharedTask<AuthTokens> inFlight_;
};

}  // namespace pavlune
