// The model's answers to the print pipeline.
#include "app/AppModel.h"

#include <QString>

#include <chrono>

#include "eula/EulaAgreementManager.h"
#include "printer/PrintPrompts.h"
#include "savings/PageCountService.h"
#include "settings/AppPreferences.h"

namespace pavlune {

void AppModel::setActivity(std::optional<std::string> text) {
    publish(activity_, std::move(text), &AppModel::activityChanged);
}

void AppModel::showUpdateRequired() {
    if (openControlPanel) openControlPanel();
}

bool AppModel::hasAnyEulaAgreement() const { return eula_->hasAnyAgreement(); }

bool AppModel::isSetupGuideInProgress() const { return isSetupGuideOpen && !preferences().setupGuideCompleted(); }

QCoro::Task<bool> AppModel::askEulaAgreementBeforeSignIn() { co_return co_await eula_->askBeforeSignIn(); }

QCoro::Task<bool> AppModel::signInForPrint() {
    QPointer<AppModel> self(this);
    const std::shared_ptr<AlertPresenter> alerts = dependencies_.desktop.alerts;
    const bool wantsSignIn = co_await PrintPrompts::showSignInRequired(*alerts, analytics());
    if (!self || !wantsSignIn || quitting_) co_return false;
    co_return co_await signIn(nullptr);
}

QCoro::Task<bool> AppModel::ensureTermsAcceptedForAccount() {
    co_return co_await eula_->ensureAcceptedForCurrentAccount();
}

void AppModel::recordUploaded(std::int64_t documentID, int pageCount, std::int64_t createdTime) {
    // Through the service: a refresh on its way would otherwise bring back an older list.
    pageCountService().record(documentID, pageCount, createdTime);
    SavingsSnapshot next = savingsData_;
    next.pageCounts[documentID] = pageCount;
    publish(savingsData_, next, &AppModel::savingsDataChanged);
    next.createdTimes[documentID] = createdTime;
    publish(savingsData_, std::move(next), &AppModel::savingsDataChanged);
}

void AppModel::markPrintSucceeded() {
    AppPreferences& prefs = preferences();
    if (!prefs.firstPrintSucceeded()) {
        const auto now = std::chrono::system_clock::now();
        const auto since = now - prefs.firstLaunchDate().value_or(now);
        analytics().log(AnalyticsEvent::firstPrint(std::chrono::duration<double>(since).count()));
    }
    prefs.setFirstPrintSucceeded(true);
    publish(testPrintSucceeded_, true, &AppModel::testPrintSucceededChanged);
    askAnalyticsConsentAfterPrintIfNeeded();
}

void AppModel::notify(std::string title, std::string body) {
    notifier_.post(QString::fromStdString(title), QString::fromStdString(body));
}

}  // namespace pavlune
