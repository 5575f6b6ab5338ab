#include "ui/savings/ModelSavingsSource.h"

#include "app/AppModel.h"

namespace pavlune {

ModelSavingsSource::ModelSavingsSource(AppModel& model, QObject* parent) : SavingsSource(parent), model_(model) {
    connect(&model, &AppModel::isSignedInChanged, this, &SavingsSource::signedInChanged);
    connect(&model, &AppModel::savingsDataChanged, this, &SavingsSource::savingsChanged);
    connect(&model, &AppModel::unitPriceChanged, this, &SavingsSource::savingsChanged);
    connect(&model, &AppModel::unitPriceChanged, this, &SavingsSource::unitPriceChanged);
    connect(&model, &AppModel::savingsLoadingChanged, this, &SavingsSource::savingsLoadingChanged);
    connect(&model, &AppModel::savingsErrorChanged, this, &SavingsSource::savingsErrorChanged);
}

bool ModelSavingsSource::isSignedIn() const { return model_.isSignedIn(); }
SavingsCalculator ModelSavingsSource::savings() const { return model_.savings(); }
Decimal ModelSavingsSource::unitPrice() const { return model_.unitPrice(); }
void ModelSavingsSource::setUnitPrice(const Decimal& price) { model_.setUnitPrice(price); }
const MarketProfile& ModelSavingsSource::market() const { return model_.market(); }
bool ModelSavingsSource::savingsLoading() const { return model_.savingsLoading(); }
std::optional<std::string> ModelSavingsSource::savingsError() const { return model_.savingsError(); }

}  // namespace pavlune
