#include "DaemonState.h"

#include "PavluneConstants.h"

namespace pavlune {

DaemonState::Listener DaemonState::listener() const {
    const std::lock_guard guard(lock_);
    return {listening_, lastError_};
}

void DaemonState::apply(IPPServerLogLevel level, const std::string& message) {
    switch (level) {
    case IPPServerLogLevel::error: {
        const std::lock_guard guard(lock_);
        listening_ = false;
        lastError_ = message;
        break;
    }
    case IPPServerLogLevel::info:
        if (message.find("listening") != std::string::npos) {
            const std::lock_guard guard(lock_);
            listening_ = true;
        }
        break;
    case IPPServerLogLevel::warning:
        break;
    }
}

void DaemonState::recordStartFailure(std::string error) {
    const std::lock_guard guard(lock_);
    listening_ = false;
    lastError_ = std::move(error);
}

DaemonStatus DaemonState::status(std::uint16_t configuredPort) const {
    const Listener state = listener();
    return DaemonStatus{.version = std::string(PavluneConstants::version),
                        .listening = state.listening,
                        .port = configuredPort,
                        .lastError = state.lastError};
}

}  // namespace pavlune
