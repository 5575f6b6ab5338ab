#include "settings/AppPreferences.h"

#include <algorithm>

namespace pavlune {

namespace {

constexpr std::string_view setupGuideCompletedKey = "setupGuideCompleted";
constexpr std::string_view termsAcceptedKey = "termsAccepted";
constexpr std::string_view firstPrintSucceededKey = "firstPrintSucceeded";
constexpr std::string_view pendingEulaVersionKey = "pendingEulaVersion";
constexpr std::string_view eulaAgreementsKey = "eulaAgreements";
constexpr std::string_view eulaAgreementsMigratedKey = "eulaAgreementsMigrated";
constexpr std::string_view acceptedEulaVersionKey = "acceptedEulaVersion";
constexpr std::string_view savingsUnitPriceKey = "savingsUnitPrice";
constexpr std::string_view savingsUnitPriceMarketKey = "savingsUnitPriceMarket";
constexpr std::string_view savingsUnitPriceYenKey = "savingsUnitPriceYen";
constexpr std::string_view notifiedUpdateVersionKey = "notifiedUpdateVersion";
constexpr std::string_view minimumSupportedVersionKey = "minimumSupportedVersion";
constexpr std::string_view firstLaunchDateKey = "firstLaunchDate";

// A stored price outside 0 … the market's maximum is passed over like an unreadable one, so it
// never shows as negative or absurd savings.
std::optional<Decimal> storedPrice(const UserDefaults& defaults, std::string_view key, const MarketProfile& market) {
    const std::optional<std::string> text = defaults.stringValue(key);
    if (!text) return std::nullopt;
    const std::optional<Decimal> price = Decimal::parse(*text);
    if (!price || *price < Decimal() || *price > market.printCostMaximum) return std::nullopt;
    return price;
}

}  // namespace

AppPreferences::AppPreferences(UserDefaults& defaults) : defaults_(defaults) {}

bool AppPreferences::setupGuideCompleted() const { return defaults_.boolValue(setupGuideCompletedKey).value_or(false); }
void AppPreferences::setSetupGuideCompleted(bool value) { defaults_.setBool(setupGuideCompletedKey, value); }

bool AppPreferences::termsAccepted() const { return defaults_.boolValue(termsAcceptedKey).value_or(false); }
void AppPreferences::setTermsAccepted(bool value) { defaults_.setBool(termsAcceptedKey, value); }

bool AppPreferences::firstPrintSucceeded() const { return defaults_.boolValue(firstPrintSucceededKey).value_or(false); }
void AppPreferences::setFirstPrintSucceeded(bool value) { defaults_.setBool(firstPrintSucceededKey, value); }

std::optional<double> AppPreferences::pendingEulaVersion() const { return defaults_.doubleValue(pendingEulaVersionKey); }

void AppPreferences::setPendingEulaVersion(std::optional<double> version) {
    if (version) {
        defaults_.setDouble(pendingEulaVersionKey, *version);
    } else {
        defaults_.remove(pendingEulaVersionKey);
    }
}

Json AppPreferences::agreements() const {
    Json entries = Json::object();
    if (const std::optional<Json> stored = defaults_.objectValue(eulaAgreementsKey)) {
        for (const auto& [account, version] : stored->items()) {
            if (version.is_number()) entries[account] = version.get<double>();
        }
    }
    return entries;
}

std::optional<double> AppPreferences::eulaVersion(std::string_view account) const {
    const Json entries = agreements();
    const auto it = entries.find(account);
    if (it == entries.end()) return std::nullopt;
    return it->get<double>();
}

void AppPreferences::setEulaVersion(double version, std::string_view account) {
    Json entries = agreements();
    const auto it = entries.find(account);
    const double stored = it == entries.end() ? 0.0 : it->get<double>();
    entries[std::string(account)] = std::max(stored, version);
    defaults_.setObject(eulaAgreementsKey, entries);
}

void AppPreferences::claimPendingEulaAgreement(std::string_view account) {
    if (const std::optional<double> pending = pendingEulaVersion()) {
        setEulaVersion(*pending, account);
        defaults_.remove(pendingEulaVersionKey);
    }
}

void AppPreferences::removeEulaAgreement(std::string_view account) {
    Json entries = agreements();
    entries.erase(std::string(account));
    defaults_.setObject(eulaAgreementsKey, entries);
}

bool AppPreferences::hasAnyEulaAgreement() const { return pendingEulaVersion().has_value() || !agreements().empty(); }

void AppPreferences::migrateLegacyEulaAgreement(std::optional<std::string_view> currentAccountID) {
    if (defaults_.boolValue(eulaAgreementsMigratedKey).value_or(false)) return;
    std::optional<double> legacy = defaults_.doubleValue(acceptedEulaVersionKey);
    if (!legacy && (termsAccepted() || setupGuideCompleted())) legacy = legacyAcceptedEulaVersion;
    if (legacy) {
        defaults_.remove(acceptedEulaVersionKey);
        if (currentAccountID) {
            setEulaVersion(*legacy, *currentAccountID);
        } else {
            setPendingEulaVersion(std::max(pendingEulaVersion().value_or(0.0), *legacy));
        }
    }
    defaults_.setBool(eulaAgreementsMigratedKey, true);
}

Decimal AppPreferences::unitPrice(const MarketProfile& market) const {
    if (defaults_.stringValue(savingsUnitPriceMarketKey) == market.regionCode) {
        if (const std::optional<Decimal> price = storedPrice(defaults_, savingsUnitPriceKey, market)) return *price;
    }
    if (market.regionCode == "JP") {
        if (const std::optional<Decimal> price = storedPrice(defaults_, savingsUnitPriceYenKey, market)) return *price;
    }
    return market.defaultPrintCostPerPage;
}

void AppPreferences::setUnitPrice(const Decimal& price, const MarketProfile& market) {
    defaults_.setString(savingsUnitPriceKey, price.toString());
    defaults_.setString(savingsUnitPriceMarketKey, market.regionCode);
    defaults_.remove(savingsUnitPriceYenKey);
}

std::optional<std::string> AppPreferences::notifiedUpdateVersion() const {
    return defaults_.stringValue(notifiedUpdateVersionKey);
}
void AppPreferences::setNotifiedUpdateVersion(std::optional<std::string_view> version) {
    setOptionalString(notifiedUpdateVersionKey, version);
}

std::optional<std::string> AppPreferences::minimumSupportedVersion() const {
    return defaults_.stringValue(minimumSupportedVersionKey);
}
void AppPreferences::setMinimumSupportedVersion(std::optional<std::string_view> version) {
    setOptionalString(minimumSupportedVersionKey, version);
}

std::optional<UserDefaults::TimePoint> AppPreferences::firstLaunchDate() const {
    return defaults_.dateValue(firstLaunchDateKey);
}
void AppPreferences::setFirstLaunchDate(std::optional<UserDefaults::TimePoint> date) {
    if (date) {
        defaults_.setDate(firstLaunchDateKey, *date);
    } else {
        defaults_.remove(firstLaunchDateKey);
    }
}

void AppPreferences::setOptionalString(std::string_view key, std::optional<std::string_view> value) {
    if (value) {
        defaults_.setString(key, *value);
    } else {
        defaults_.remove(key);
    }
}

}  // namespace pavlune
