#include "reporting/AnalyticsConsentPrompt.h"

#include "AlertPresenter.h"
#include "Localization.h"

namespace pavlune::AnalyticsConsentPrompt {

QString message() { return QString::fromStdString(L("アプリの改善にご協力ください")); }
QString caption() { return QString::fromStdString(L("あとからコントロールパネルの情報タブで変えられます。")); }
QString checkboxTitle() { return QString::fromStdString(L("利用状況とクラッシュの情報を送信して、アプリの改善に協力する")); }

QCoro::Task<std::optional<bool>> ask(AlertPresenter& alerts) {
    AlertRequest request;
    request.message = message();
    request.informativeText = caption();
    request.buttons = {QString::fromStdString(L("OK"))};
    request.defaultButton = 0;
    // Escape or closing answers as "OK" does: the user has no way to put the question off.
    request.escapeButton = 0;
    request.checkboxTitle = checkboxTitle();
    request.checkboxChecked = true;
    const AlertResponse response = co_await alerts.present(request);
    if (response.dismissed) co_return std::nullopt;
    co_return response.checkboxChecked;
}

}  // namespace pavlune::AnalyticsConsentPrompt
