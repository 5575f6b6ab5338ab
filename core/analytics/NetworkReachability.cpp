#include "analytics/NetworkReachability.h"

#include <QObject>

namespace pavlune {

namespace {

class SystemNetworkReachability final : public NetworkReachability {
public:
    SystemNetworkReachability() {
        if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            information_ = QNetworkInformation::instance();
    }

    Reachability reachability() const override {
        return information_ ? information_->reachability() : Reachability::Unknown;
    }

    void setOnChange(std::function<void(Reachability)> callback) override {
        connection_.reset();
        if (!information_ || !callback) return;
        connection_ = std::make_unique<QObject>();
        QObject::connect(information_, &QNetworkInformation::reachabilityChanged, connection_.get(),
                         [callback = std::move(callback)](Reachability value) { callback(value); });
    }

private:
    QNetworkInformation* information_ = nullptr;  // Qt's, for the whole run
    std::unique_ptr<QObject> connection_;         // ends the connection with this object
};

}  // namespace

std::unique_ptr<NetworkReachability> NetworkReachability::system() {
    return std::make_unique<SystemNetworkReachability>();
}

}  // namespace pavlune
