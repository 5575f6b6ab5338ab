/*
 * Decides whether the bundled agreement version counts as accepted, from versions kept in the
 * preferences per account or, while signed out, in a pending slot. Changes are stored there first,
 * then a refresh recomputes the flag and tells the listener when it flips. A background task
 * compares the stored version with the service's and uploads the local one when it is higher. A
 * reset raises the generation, after which an older task may still store its own account's version
 * but leaves the sync state alone. Coroutines check that the manager still exists before touching
 * its members after a wait.
 */
#include "eula/EulaAgreementManager.h"

#include <utility>

#include "api/APIClient.h"
#include "settings/AppPreferences.h"
#include "DiagnosticLog.h"
#include "settings/FormatDouble.h"
#include "api/JWTClaims.h"
#include "analytics/AppAnalytics.h"

namespace pavlune {

EulaAgreementManager::EulaAgreementManager(AppPreferences& preferences, APIClient& api, double bundledVersion,
                                           DiagnosticLog& log, AskAgreement askAgreement,
                                           HandleAuthError handleAuthError)
    : EulaAgreementManager(preferences, api, bundledVersion, log, std::move(askAgreement),
                           std::move(handleAuthError), AppAnalytics::shared()) {}

EulaAgreementManager::EulaAgreementManager(AppPreferences& preferences, APIClient& api, double bundledVersion,
                                           DiagnosticLog& log, AskAgreement askAgreement,
                                           HandleAuthError handleAuthError, AppAnalytics& analytics)
    : preferences_(preferences),
      api_(api),
      bundledVersion_(bundledVersion),
      log_(log),
      askAgreement_(std::move(askAgreement)),
      handleAuthError_(std::move(handleAuthError)),
      analytics_(analytics) {
    // The migration precedes the first refresh, so the flag is computed from the preferences as
    // the migration leaves them.
    const std::optional<std::string> account = accountID();
    preferences_.migrateLegacyEulaAgreement(account ? std::optional<std::string_view>(*account) : std::nullopt);
    refresh();
}

EulaAgreementManager::~EulaAgreementManager() {
    if (syncTask_) syncTask_->cancel.cancel();
}

std::optional<std::string> EulaAgreementManager::accountID() const {
    const std::optional<AuthTokens> tokens = api_.currentTokens();
    if (!tokens) return std::nullopt;
    return JWTClaims::subject(tokens->accessToken).value_or(unknownAccountID);
}

void EulaAgreementManager::setTermsAccepted(bool value) {
    // Returning here on an equal value means the listener hears of changes only. The flag is set
    // before the call, so a listener that reads it sees the new value.
    if (termsAccepted_ == value) return;
    termsAccepted_ = value;
    if (onTermsAcceptedChange_) onTermsAcceptedChange_(value);
}

void EulaAgreementManager::refresh() {
    std::optional<double> effective;
    if (const std::optional<std::string> account = accountID()) effective = preferences_.eulaVersion(*account);
    // The pending version also serves a signed-in account that has no version of its own.
    if (!effective) effective = preferences_.pendingEulaVersion();
    // Any version at or above the bundled one is enough: with 2.0 bundled, a stored 3.0 is
    // accepted and 1.5 is not. No version counts as 0.
    setTermsAccepted(effective.value_or(0.0) >= bundledVersion_);
}

bool EulaAgreementManager::hasAnyAgreement() const { return preferences_.hasAnyEulaAgreement(); }

void EulaAgreementManager::claimPendingAgreement(const std::string& account) {
    preferences_.claimPendingEulaAgreement(account);
}

void EulaAgreementManager::resetSync() {
    // Cancelling does not end a task that is waiting for an answer, so the new number is what
    // tells it, once it resumes, that the sync state is no longer its own.
    ++syncGeneration_;
    if (syncTask_) syncTask_->cancel.cancel();
    syncTask_.reset();
    synced_ = false;
}

void EulaAgreementManager::didSignIn() {
    resetSync();
    // Claimed before the refresh and the sync, so that both work with what the account holds after
    // the claim.
    if (const std::optional<std::string> account = accountID()) claimPendingAgreement(*account);
    refresh();
    sync();
}

void EulaAgreementManager::didSignOut() {
    resetSync();
    refresh();
}

void EulaAgreementManager::didDeleteAccount(std::optional<std::string> accountID) {
    if (accountID) preferences_.removeEulaAgreement(*accountID);
    resetSync();
    refresh();
}

void EulaAgreementManager::sync() {
    const std::optional<std::string> account = accountID();
    if (!account) return;
    if (synced_ || syncTask_) return;
    claimPendingAgreement(*account);
    const std::optional<double> localVersion = preferences_.eulaVersion(*account);
    const std::int64_t generation = syncGeneration_;

    CancellationToken cancel;
    // The slot is filled before runSync is called because the coroutine starts running at once and
    // may finish inside the call. Filled afterwards, it would hold an ended task and block every
    // later sync until a reset.
    syncTask_.emplace(SyncTask{SharedTask<void>(), cancel});
    SharedTask<void> task(runSync(*account, localVersion, generation, cancel));
    // The task may already have finished and cleared its slot, or a callback reset it.
    if (syncTask_ && syncGeneration_ == generation) syncTask_->task = std::move(task);
}

QCoro::Task<> EulaAgreementManager::runSync(std::string account, std::optional<double> localVersion,
                                            std::int64_t generation, CancellationToken cancel) {
    // Taken while the manager surely exists; after a wait, reading a member could touch a
    // destroyed object.
    const std::weak_ptr<int> alive = alive_;
    APIClient& api = api_;
    std::optional<double> version;
    std::exception_ptr failure;
    try {
        // The read is not aborted by a reset: the request carries this account's token, so its
        // answer is still this account's record and worth keeping.
        version = (co_await api.eulaAgreement()).version;
        // With 2.0 here and 1.0 on the service the local version is sent; with 1.0 here and 2.0
        // there the service's is kept. When the service has none, a local version above 0 is sent.
        const bool localIsNewer = localVersion && (version ? *localVersion > *version : *localVersion > 0);
        // Nothing more is sent once the account changed: the next request would carry the new
        // account's token.
        if (localIsNewer && !cancel.isCancelled()) version = co_await api.syncEulaAgreement(localVersion, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.lock()) co_return;

    if (!failure) {
        if (version) {
            // Stored under the account the task began with, even if another has signed in since;
            // the refresh then looks at the current account.
            preferences_.setEulaVersion(*version, account);
            refresh();
            // The refresh may call the listener, which may destroy the manager, hence the second
            // check.
            if (!alive.lock()) co_return;
        }
        if (syncGeneration_ == generation) {
            synced_ = true;
            syncTask_.reset();
        }
        co_return;
    }

    // A failure from before a reset is dropped, so the error handler is not called for an earlier
    // sign-in.
    if (syncGeneration_ != generation) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (handleAuthError_) handleAuthError_(error);
        if (!alive.lock()) co_return;
        log_.write("api.log", "Cannot sync the EULA agreement. Will retry later", &error);
    } catch (...) {
        log_.write("api.log", "Cannot sync the EULA agreement. Will retry later");
    }
    // The handler may have reset the state and started anew; that task is not ours to clear.
    if (syncGeneration_ == generation) syncTask_.reset();
}

void EulaAgreementManager::accept() {
    analytics_.log(AnalyticsEvent::agreeEula());
    preferences_.setTermsAccepted(true);
    if (const std::optional<std::string> account = accountID()) {
        preferences_.setEulaVersion(bundledVersion_, *account);
    } else {
        preferences_.setPendingEulaVersion(bundledVersion_);
    }
    refresh();
    // Without the reset, a finished or running sync would make the next call return early and the
    // new version would not be sent. When signed out, sync returns at once and the version stays
    // pending.
    resetSync();
    sync();
}

QCoro::Task<bool> EulaAgreementManager::askBeforeSignIn() {
    if (!askAgreement_) co_return false;
    const std::weak_ptr<int> alive = alive_;
    // Named first: the callback may be replaced while its window is open.
    const AskAgreement ask = askAgreement_;
    const bool agreed = co_await ask();
    if (!alive.lock()) co_return false;
    if (agreed) accept();
    co_return agreed;
}

QCoro::Task<bool> EulaAgreementManager::ensureAcceptedForCurrentAccount() {
    const std::optional<std::string> account = accountID();
    // Signed out there is no record to ask for, so the local flag answers without opening a
    // window.
    if (!account) co_return termsAccepted_;
    claimPendingAgreement(*account);
    refresh();
    if (termsAccepted_) {
        sync();
        co_return true;
    }

    const std::weak_ptr<int> alive = alive_;
    APIClient& api = api_;
    std::optional<EulaAgreement> record;
    std::exception_ptr failure;
    try {
        // The service is asked before the user, so an acceptance it already holds for this account
        // spares the window.
        record = co_await api.eulaAgreement();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.lock()) co_return false;
    if (record && record->version) {
        preferences_.setEulaVersion(*record->version, *account);
        refresh();
    }
    // A failed check is reported but does not end the method: the user can still be asked and the
    // answer stored locally.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            if (handleAuthError_) handleAuthError_(error);
            if (!alive.lock()) co_return false;
            log_.write("api.log", "Cannot check the EULA agreement of this account", &error);
        } catch (...) {
            log_.write("api.log", "Cannot check the EULA agreement of this account");
        }
    }

    if (termsAccepted_) {
        sync();
        co_return true;
    }
    log_.write("bridge.log", "EULA agreement required for this account version=" + formatDouble(bundledVersion_));
    if (!askAgreement_) co_return false;
    const AskAgreement ask = askAgreement_;
    const bool agreed = co_await ask();
    if (!alive.lock()) co_return false;
    if (agreed) accept();
    co_return agreed;
}

QCoro::Task<> EulaAgreementManager::waitForSync() {
    // The task is not yet valid while runSync is still in its first stretch inside sync, and then
    // there is nothing to wait on.
    if (!syncTask_ || !syncTask_->task.isValid()) co_return;
    // A copy, because the ending task empties the slot while this coroutine is still waiting on
    // it.
    const SharedTask<void> task = syncTask_->task;
    co_await task.wait();
}

}  // namespace pavlune
