#include "printer/PrintPrompts.h"

#include "AlertPresenter.h"
#include "Localization.h"
#include "analytics/AppAnalytics.h"

namespace pavlune::PrintPrompts {

QCoro::Task<bool> showSignInRequired(AlertPresenter& alerts, AppAnalytics& analytics) {
    analytics.log(AnalyticsEvent::screenView(AnalyticsScreen::signIn));
    AlertRequest request;
    request.message = QString::fromStdString(L("サインインが必要です"));
    request.informativeText = QString::fromStdString(L("印刷データを送信するには、Appleでサインインしてください。"));
    request.buttons = {QString::fromStdString(L("Appleでサインイン")), QString::fromStdString(L("キャンセル"))};
    request.defaultButton = 0;
    request.escapeButton = 1;
    const AlertResponse response = co_await alerts.present(request);
    co_return response.button == 0;
}

}  // namespace pavlune::PrintPrompts
