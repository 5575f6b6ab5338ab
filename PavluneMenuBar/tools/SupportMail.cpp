#include "tools/SupportMail.h"

#include "Localization.h"
#include "PavluneConstants.h"

namespace pavlune {

QUrl supportMailURL() {
    const QByteArray subject = QUrl::toPercentEncoding(QString::fromStdString(L("パヴルン サポートへのお問い合わせ")));
    const QByteArray address = QUrl::toPercentEncoding(QString::fromStdString(PavluneConstants::supportEmail()), "@");
    return QUrl::fromEncoded("mailto:" + address + "?subject=" + subject, QUrl::StrictMode);
}

}  // namespace pavlune
