// The account side of the model: sign-in, sign-out, deletion, account state and the agreement.
#include "app/AppModel.h"

#include "DiagnosticLog.h"
#include "Localization.h"
#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/TokenStoring.h"
#include "api/WebAppleSignInError.h"
#include "async/Detach.h"
#include "eula/EulaAgreementManager.h"
#include "library/DocumentLibrary.h"
#include "savings/PageCountService.h"
#include "savings/PageCountStore.h"

namespace pavlune {
QCoro::Task<bool> AppModel::signIn(QWindow* anchor) {
    // One sign-in at a time: a second caller brings the notice forward and shares the outcome.
    if (signInTask_.isValid() && !signInTask_.isDone()) appleSignIn_.raise(anchor);
    else signInTask_ = SharedTask<bool>(runSignIn(anchor));
    const SharedTask<bool> shared = signInTask_;
    co_return co_await shared.wait();
}

QCoro::Task<bool> AppModel::runSignIn(QWindow* anchor) {
    QPointer<AppModel> self(this);
    try {
        const AppleSignIn::Result result = co_await appleSignIn_.signIn(anchor);
        if (!self) co_return false;
        co_await api().exchangeAppleSignIn(result.intermediateToken, result.secret);
        if (!self) co_return false;
        co_await completeSignIn();
        if (!self) co_return false;
        analytics().log(AnalyticsEvent::login());
        co_return true;
    } catch (const WebAppleSignInError& error) {
        if (error.kind() == WebAppleSignInError::Kind::canceled) co_return false;
        if (self) {
            DiagnosticLog::app().write("auth.log", "Sign in failed", &error);
            analytics().logError(AnalyticsErrorContext::signIn, error);
            showFailure(L("サインインを完了できませんでした。"), error);
        }
    } catch (const std::exception& error) {
        if (self) {
            DiagnosticLog::app().write("auth.log", "Sign in failed", &error);
            analytics().logError(AnalyticsErrorContext::signIn, error);
            showFailure(L("サインインを完了できませんでした。"), error);
        }
    }
    co_return false;
}

bool AppModel::handleSignInCallback(const QUrl& url) {
    // A sign-in the quit is leaving behind takes no more answers.
    if (quitting_) return false;
    return appleSignIn_.handleCallback(url);
}

QCoro::Task<> AppModel::completeSignIn() {
    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        co_await api().ensureUserRecord();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // No half-signed-in state: the tokens just stored go again.
        api().signOut();
        refreshAccountState();
        std::rethrow_exception(failure);
    }
    eula_->didSignIn();
    refreshAccountState();
    detach(refreshAccountDetails());
}

void AppModel::signOut() {
    analytics().log(AnalyticsEvent::logout());
    api().signOut();
    eula_->didSignOut();
    clearAccountCaches();
    if (pageCountService_) pageCountService_->forgetRecorded();
    dependencies_.pageCountStore->clear();
    publish(savingsData_, SavingsSnapshot{}, &AppModel::savingsDataChanged);
    publish(storage_, StorageState(load_state::Idle{}), &AppModel::storageChanged);
    refreshAccountState();
}

QCoro::Task<> AppModel::deleteAccount() {
    QPointer<AppModel> self(this);
    const std::optional<std::string> account = eula_->accountID();
    try {
        co_await api().deleteAccount();
    } catch (const std::exception& error) {
        if (!self) co_return;
        analytics().logError(AnalyticsErrorContext::accountDelete, error);
        showFailure(L("退会できませんでした"), error);
        co_return;
    }
    if (!self) co_return;
    analytics().log(AnalyticsEvent::deleteAccount());
    eula_->didDeleteAccount(account);
    clearAccountCaches();
    if (pageCountService_) pageCountService_->forgetRecorded();
    dependencies_.pageCountStore->clear();
    publish(savingsData_, SavingsSnapshot{}, &AppModel::savingsDataChanged);
    publish(storage_, StorageState(load_state::Idle{}), &AppModel::storageChanged);
    refreshAccountState();
}

void AppModel::clearAccountCaches() {
    analytics().set(AnalyticsUserProperty::documentCount, std::nullopt);
    documentLibrary().clearCache();
}

void AppModel::refreshAccountState() { detach(readAccountState()); }

// With the tokens in memory this ends before refreshAccountState() returns; a first read from the
// keyring leaves what is published as it is until it ends.
QCoro::Task<> AppModel::readAccountState() {
    QPointer<AppModel> self(this);
    const std::shared_ptr<TokenStoring> store = dependencies_.tokenStore;
    const std::optional<AuthTokens> tokens = co_await store->loadAsync();
    if (self) publishAccountState(tokens);
}

void AppModel::publishAccountState(std::optional<AuthTokens> tokens) {
    // A save or a sign-out that ended while the read's answer travelled back comes first.
    TokenStoring& store = *dependencies_.tokenStore;
    if (store.isLoaded()) tokens = store.load();
    publish(isSignedIn_, tokens.has_value(), &AppModel::isSignedInChanged);
    publish(accountEmail_, tokens ? tokens->email : OptionalText(), &AppModel::accountEmailChanged);
    OptionalText id = eula_->accountID();
    if (id != accountID_) publish(accountID_, std::move(id), &AppModel::accountIDChanged);
    eula_->refresh();
}

QCoro::Task<> AppModel::refreshAccountDetails() {
    if (!isSignedIn_) co_return;
    // Both run at once on the main thread; each writes only its own members.
    SharedTask<void> storage(loadStorage());
    SharedTask<void> savings(refreshSavings());
    co_await storage.wait();
    co_await savings.wait();
}

void AppModel::handleAuthError(const std::exception& error) {
    if (isReauthentication(error)) refreshAccountState();
}

void AppModel::handleAuthError(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        handleAuthError(e);
    } catch (...) {
    }
}

QCoro::Task<EulaAgreement> AppModel::fetchEulaAgreement() {
    QPointer<AppModel> self(this);
    try {
        co_return co_await api().eulaAgreement();
    } catch (const std::exception& error) {
        if (self && isReauthentication(error)) refreshAccountState();
        throw;
    }
}

QCoro::Task<bool> AppModel::askAgreement() {
    const bool asks = analytics().needsConsentDecision();
    if (!views_.askAgreement) co_return false;
    // A copy: the window may outlive the model when the program quits while it is open.
    const auto ask = views_.askAgreement;
    QPointer<AppModel> self(this);
    const AgreementAnswer answer = co_await ask(asks);
    // The window closed by the quit is nobody's answer.
    if (!self || quitting_) co_return false;
    // Only a checkbox the user saw decides the consent.
    if (asks && answer.share)
        setAnalyticsConsent(*answer.share ? AnalyticsConsent::granted : AnalyticsConsent::denied);
    co_return answer.agreed;
}

}  // namespace pavlune
