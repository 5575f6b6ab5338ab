#include "ui/panel/TroubleshootingCard.h"


#include <QLabel>
#include <QVBoxLayout>

#include "PavluneConstants.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"

namespace pavlune {

using namespace panel;

bool isPlainMailAddress(const std::string& address) {
    // The same rule as the build's check of the configured address:
    // [A-Za-z0-9._%+-]+ "@" [A-Za-z0-9-]+ ("." [A-Za-z0-9-]+)+
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0) return false;
    const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::size_t i = 0; i < at; ++i) {
        const char c = address[i];
        if (!alnum(c) && c != '.' && c != '_' && c != '%' && c != '+' && c != '-') return false;
    }
    std::size_t labels = 0;
    std::size_t start = at + 1;
    while (true) {
        const auto dot = address.find('.', start);
        const auto end = dot == std::string::npos ? address.size() : dot;
        if (end == start) return false;
        for (std::size_t i = start; i < end; ++i)
            if (!alnum(address[i]) && address[i] != '-') return false;
        ++labels;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

std::optional<QUrl> mailURL(const std::string& address) {
    if (!isPlainMailAddress(address)) return std::nullopt;
    return QUrl(QStringLiteral("mailto:") + qs(address), QUrl::StrictMode);
}

std::optional<QUrl> supportAddressURL() { return mailURL(PavluneConstants::supportEmail()); }

TroubleshootingCard::TroubleshootingCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("うまくいかないとき"), ui::ColorRole::accent, parent), source_(&source) {
    contentLayout()->setSpacing(6);
    addWidget(secondaryText(lt("印刷データが届かないときは、上から順に確認してください。"), this));
    addWidget(text(lt("1. このコンピューターとiPhone / iPadの両方で同じAppleアカウントへサインインし直す"), this));
    addWidget(text(lt("2. テザリングなど別のネットワークで試す"), this));
    addWidget(text(lt("3. 解決しない場合はサポートへお問い合わせください。"), this));
    const std::optional<QUrl> mail = supportAddressURL();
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
