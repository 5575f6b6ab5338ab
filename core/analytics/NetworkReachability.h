#pragma once

#include <functional>
#include <memory>

#include <QNetworkInformation>

namespace pavlune {

// Whether the system has a network path, as QNetworkInformation reports it; abstract so tests can
// drive the changes.
class NetworkReachability {
public:
    using Reachability = QNetworkInformation::Reachability;

    virtual ~NetworkReachability() = default;
    virtual Reachability reachability() const = 0;
    // Called on the main thread with every new value.
    virtual void setOnChange(std::function<void(Reachability)> callback) = 0;

    // The system's, through QNetworkInformation's reachability backend, loaded on the event loop's
    // next turn. Without one it stays Unknown. Main thread only.
    static std::unique_ptr<NetworkReachability> system();
};

}  // namespace pavlune
