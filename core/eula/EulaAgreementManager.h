#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include "async/CancellationToken.h"
#include "async/SharedTask.h"

namespace pavlune {

class APIClient;
class AppAnalytics;
class AppPreferences;
class DiagnosticLog;

// Keeps the user's acceptance of the licence agreement per account: an acceptance given while
// signed out waits until the next sign-in, and the service's record is brought in step with the
// local one. Main thread only; the generation counter, not a lock, keeps a synchronisation that
// began before an account change from finishing the bookkeeping of the newer one.
//
// The preferences, client, log and analytics must outlive the manager, and the client also a
// synchronisation still running when the manager goes (which then leaves the manager alone).
class EulaAgreementManager {
public:
    // Shows the agreement (a window opened, never run in a loop of its own) and ends with whether
    // the user agreed.
    using AskAgreement = std::function<QCoro::Task<bool>()>;
    using HandleAuthError = std::function<void(const std::exception&)>;
    using TermsAcceptedChange = std::function<void(bool)>;

    // Stored for accounts whose access token has no subject.
    static constexpr const char* unknownAccountID = "unknown";

    EulaAgreementManager(AppPreferences& preferences, APIClient& api, double bundledVersion, DiagnosticLog& log,
                         AskAgreement askAgreement, HandleAuthError handleAuthError);
    // The same with the dispatcher `accept` reports to (the application's shared one above).
    EulaAgreementManager(AppPreferences& preferences, APIClient& api, double bundledVersion, DiagnosticLog& log,
                         AskAgreement askAgreement, HandleAuthError handleAuthError, AppAnalytics& analytics);
    ~EulaAgreementManager();
    EulaAgreementManager(const EulaAgreementManager&) = delete;
    EulaAgreementManager& operator=(const EulaAgreementManager&) = delete;

    double bundledVersion() const noexcept { return bundledVersion_; }
    bool termsAccepted() const noexcept { return termsAccepted_; }
    const TermsAcceptedChange& onTermsAcceptedChange() const noexcept { return onTermsAcceptedChange_; }
    void setOnTermsAcceptedChange(TermsAcceptedChange callback) { onTermsAcceptedChange_ = std::move(callback); }
    // Whether the service's record was brought in step for the current sign-in.
    bool synced() const noexcept { return synced_; }
    bool isSyncing() const noexcept { return syncTask_.has_value(); }

    // The signed-in account: the access token's subject, "unknown" without one; nothing when
    // signed out or before the token store's first read has ended (the model refreshes and syncs
    // again once it has).
    std::optional<std::string> accountID() const;
    void refresh();
    bool hasAnyAgreement() const;

    void didSignIn();
    void didSignOut();
    void didDeleteAccount(std::optional<std::string> accountID);

    // Starts the synchronisation with the service when signed in and not yet done or running.
    void sync();
    void accept();
    // Asks and, when the user agrees, accepts. The manager may go while the window is open; the
    // answer then changes nothing and is false.
    QCoro::Task<bool> askBeforeSignIn();
    QCoro::Task<bool> ensureAcceptedForCurrentAccount();
    // Returns once the running synchronisation, if any, has ended.
    QCoro::Task<> waitForSync();

private:
    struct SyncTask {
        SharedTask<void> task;
        CancellationToken cancel;
    };

    void setTermsAccepted(bool value);
    void claimPendingAgreement(const std::string& account);
    void resetSync();
    QCoro::Task<> runSync(std::string account, std::optional<double> localVersion, std::int64_t generation,
                          CancellationToken cancel);

    AppPreferences& preferences_;
    APIClient& api_;
    double bundledVersion_;
    DiagnosticLog& log_;
    AskAgreement askAgreement_;
    HandleAuthError handleAuthError_;
    AppAnalytics& analytics_;

    bool termsAccepted_ = false;
    TermsAcceptedChange onTermsAcceptedChange_;
    bool synced_ = false;
    std::optional<SyncTask> syncTask_;
    std::int64_t syncGeneration_ = 0;
    // Expires with the manager, so a synchronisation that outlives it leaves it alone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pavlune
