#pragma once

#include <optional>
#include <string>

#include <QDateTime>
#include <QObject>

#include "savings/SavingsCalculator.h"
#include "settings/Decimal.h"
#include "settings/MarketProfile.h"

namespace pavlune {

class AppPreferences;

// What the savings views read and change of the application model, so they can be shown over
// the model or over a fixed state. Every change is announced by its own signal; a signal may
// come for an equal value, so listeners compare before they throw anything away.
class SavingsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    virtual SavingsCalculator savings() const = 0;
    virtual Decimal unitPrice() const = 0;
    // Goes through the model's setter, which stores the price for the market.
    virtual void setUnitPrice(const Decimal& price) = 0;
    virtual const MarketProfile& market() const = 0;
    virtual bool savingsLoading() const = 0;
    virtual std::optional<std::string> savingsError() const = 0;
    // The clock the month lists are taken from.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }

signals:
    void signedInChanged();
    void savingsChanged();  // the page counts or the unit price
    void unitPriceChanged();
    void savingsLoadingChanged();
    void savingsErrorChanged();
};

// A savings state held in memory, for the screenshot tool and the tests; with preferences it
// stores each price set, as the model does.
class SavingsState final : public SavingsSource {
    Q_OBJECT
public:
    explicit SavingsState(const MarketProfile& market, QObject* parent = nullptr);

    bool isSignedIn() const override { return signedIn_; }
    SavingsCalculator savings() const override { return SavingsCalculator(snapshot_, unitPrice_); }
    Decimal unitPrice() const override { return unitPrice_; }
    void setUnitPrice(const Decimal& price) override;
    const MarketProfile& market() const override { return market_; }
    bool savingsLoading() const override { return loading_; }
    std::optional<std::string> savingsError() const override { return error_; }
    QDateTime now() const override { return now_.isValid() ? now_ : SavingsSource::now(); }

    void setPreferences(AppPreferences* preferences) { preferences_ = preferences; }
    void setSignedIn(bool value);
    void setSnapshot(const SavingsSnapshot& snapshot);
    void setSavingsLoading(bool value);
    void setSavingsError(std::optional<std::string> error);
    // A fixed clock; an invalid time is the real one.
    void setNow(const QDateTime& now) { now_ = now; }

private:
    MarketProfile market_;
    SavingsSnapshot snapshot_;
    Decimal unitPrice_;
    bool signedIn_ = true;
    bool loading_ = false;
    std::optional<std::string> error_;
    AppPreferences* preferences_ = nullptr;
    QDateTime now_;
};

}  // namespace pavlune
