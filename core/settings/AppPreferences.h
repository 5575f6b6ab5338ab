#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/Decimal.h"
#include "settings/MarketProfile.h"
#include "settings/UserDefaults.h"

namespace pavlune {

// The one place that names the application's preference keys, with their types and defaults.
// Every property reads or writes its key at each access; nothing is cached. A stored value that
// does not read as its key's type gives the default and stays until the key is written.
//
// No lock of its own: the read-modify-write of the agreements is not atomic, and its one writer,
// the licence-agreement manager, runs on the main thread.
class AppPreferences {
public:
    // The version an acceptance recorded before per-account agreements counts as.
    static constexpr double legacyAcceptedEulaVersion = 1.0;

    explicit AppPreferences(UserDefaults& defaults);

    bool setupGuideCompleted() const;
    void setSetupGuideCompleted(bool value);
    bool termsAccepted() const;
    void setTermsAccepted(bool value);
    bool firstPrintSucceeded() const;
    void setFirstPrintSucceeded(bool value);

    // An acceptance waiting for a sign-in; setting nothing removes the key (as for every
    // optional property below).
    std::optional<double> pendingEulaVersion() const;
    void setPendingEulaVersion(std::optional<double> version);

    // Per-account accepted versions. Stored as one JSON object text, never as keys, since an
    // account identifier may hold "/".
    std::optional<double> eulaVersion(std::string_view account) const;
    // Keeps the higher of the stored and the given version.
    void setEulaVersion(double version, std::string_view account);
    // Moves a pending acceptance to the account.
    void claimPendingEulaAgreement(std::string_view account);
    void removeEulaAgreement(std::string_view account);
    bool hasAnyEulaAgreement() const;
    // Once per preferences file: turns the older single accepted version, or the flags that
    // implied one, into the account's entry or a pending acceptance.
    void migrateLegacyEulaAgreement(std::optional<std::string_view> currentAccountID);

    // The per-page cost for the market: the stored one when it belongs to the market and lies
    // within 0 … its maximum, else (in Japan) the older yen value, else the market's default.
    Decimal unitPrice(const MarketProfile& market) const;
    // Stored as given; keeping it within the market's limits is the caller's task.
    void setUnitPrice(const Decimal& price, const MarketProfile& market);

    std::optional<std::string> notifiedUpdateVersion() const;
    void setNotifiedUpdateVersion(std::optional<std::string_view> version);
    std::optional<std::string> minimumSupportedVersion() const;
    void setMinimumSupportedVersion(std::optional<std::string_view> version);
    std::optional<UserDefaults::TimePoint> firstLaunchDate() const;
    void setFirstLaunchDate(std::optional<UserDefaults::TimePoint> date);

private:
    // The number entries of the agreements object; anything else reads as empty.
    Json agreements() const;
    void setOptionalString(std::string_view key, std::optional<std::string_view> value);

    UserDefaults& defaults_;
};

}  // namespace pavlune
