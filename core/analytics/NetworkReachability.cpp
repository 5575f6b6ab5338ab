#include "analytics/NetworkReachability.h"

#include <QObject>
#include <QTimer>

namespace pavlune {

namespace {

class SystemNetworkReachability final : public NetworkReachability {
public:
    // Qt's backend is loaded on the event loop's next turn, not here: it talks to NetworkManager
    // over D-Bus, and building the application's parts opens nothing. Until then the path is
    // Unknown; the callback then hears the first value.
    SystemNetworkReachability() : guard_(std::make_unique<QObject>()) {
        QTimer::singleShot(0, guard_.get(), [this] { load(); });
    }

    Reachability reachability() const override {
        return information_ ? information_->reachability() : Reachability::Unknown;
    }

    void setOnChange(std::function<void(Reachability)> callback) override {
        callback_ = std::move(callback);
        follow();
    }

private:
    void load() {
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            information_ = QNetworkInformation::instance();
        follow();
        if (information_ && callback_) callback_(information_->reachability());
    }

    void follow() {
        connection_.reset();
        if (!information_ || !callback_) return;
        connection_ = std::make_unique<QObject>();
        QObject::connect(information_, &QNetworkInformation::reachabilityChanged, connection_.get(),
                         [this](Reachability value) {
                             if (callback_) callback_(value);
                         });
    }

    std::unique_ptr<QObject> guard_;              // ends the pending load with this object
    QNetworkInformation* information_ = nullptr;  // Qt's, for the whole run
    std::function<void(Reachability)> callback_;
    std::unique_ptr<QObject> connection_;         // ends the connection with this object
};

}  // namespace

std::unique_ptr<NetworkReachability> NetworkReachability::system() {
    return std::make_unique<SystemNetworkReachability>();
}

}  // namespace pavlune
