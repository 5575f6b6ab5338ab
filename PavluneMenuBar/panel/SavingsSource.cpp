#include "panel/SavingsSource.h"

#include "settings/AppPreferences.h"

namespace pavlune {

SavingsState::SavingsState(const MarketProfile& market, QObject* parent)
    : SavingsSource(parent), market_(market), unitPrice_(market.defaultPrintCostPerPage) {}

// Like the model, every assignment is announced, equal or not.
void SavingsState::setUnitPrice(const Decimal& price) {
    unitPrice_ = price;
    if (preferences_) preferences_->setUnitPrice(price, market_);
    emit unitPriceChanged();
    emit savingsChanged();
}

void SavingsState::setSignedIn(bool value) {
    signedIn_ = value;
    emit signedInChanged();
}

void SavingsState::setSnapshot(const SavingsSnapshot& snapshot) {
    snapshot_ = snapshot;
    emit savingsChanged();
}

void SavingsState::setSavingsLoading(bool value) {
    loading_ = value;
    emit savingsLoadingChanged();
}

void SavingsState::setSavingsError(std::optional<std::string> error) {
    error_ = std::move(error);
    emit savingsErrorChanged();
}

}  // namespace pavlune
