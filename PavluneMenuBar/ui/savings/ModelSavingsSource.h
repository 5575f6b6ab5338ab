#pragma once

#include <QPointer>

#include "panel/SavingsSource.h"

namespace pavlune {

class AppModel;

// The savings views over the application model.
class ModelSavingsSource final : public SavingsSource {
    Q_OBJECT
public:
    explicit ModelSavingsSource(AppModel& model, QObject* parent = nullptr);

    bool isSignedIn() const override;
    SavingsCalculator savings() const override;
    Decimal unitPrice() const override;
    void setUnitPrice(const Decimal& price) override;
    const MarketProfile& market() const override;
    bool savingsLoading() const override;
    std::optional<std::string> savingsError() const override;

private:
    AppModel& model_;
};

}  // namespace pavlune
