#include "TroubleshootingCard.h"

#include <regex>

#include <QLabel>
#include <QVBoxLayout>

#include "ControlPanelSource.h"
#include "PanelWidgets.h"
#include "PavluneConstants.h"

namespace pavlune {

using namespace panel;

bool isPlainMailAddress(const std::string& address) {
    // The same rule as the build's check of the configured address.
    static const std::regex plain(R"(^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$)");
    return std::regex_match(address, plain);
}

std::optional<QUrl> mailURL(const std::string& address) {
    if (!isPlainMailAddress(address)) return std::nullopt;
    return QUrl(QStringLiteral("mailto:") + qs(address), QUrl::StrictMode);
}

std::optional<QUrl> supportMailURL() { return mailURL(PavluneConstants::supportEmail()); }

TroubleshootingCard::TroubleshootingCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("うまくいかないとき"), ui::ColorRole::accent, parent), source_(&source) {
    contentLayout()->setSpacing(6);
    addWidget(secondaryText(lt("印刷データが届かないときは、上から順に確認してください。"), this));
    addWidget(text(lt("1. このコンピューターとiPhone / iPadの両方で同じAppleアカウントへサインインし直す"), this));
    addWidget(text(lt("2. テザリングなど別のネットワークで試す"), this));
    addWidget(text(lt("3. 解決しない場合はサポートへお問い合わせください。"), this));
    const std::optional<QUrl> mail = supportMailURL();
    if (!mail) return;  // a configured address that is no plain address is not offered
    addWidget(secondaryText(lt("メニューの「ログを書き出す…」で保存したファイルを添えて、%@ までメールをお送りください。",
                               {PavluneConstants::supportEmail()}),
                            this, ui::TextStyle::caption));
    auto* link = new LinkButton(lt("サポートへメールを送る"), this);
    addWidget(link);
    connect(link, &QPushButton::clicked, this, [this, url = *mail] {
        if (source_) source_->openUrl(url);
    });
}

}  // namespace pavlune
