#include "ui/panel/LinksSection.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "PavluneConstants.h"
#include "guide/GuideAssets.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"

namespace pavlune {

using namespace panel;

namespace {

constexpr int qrSize = 80;

// The QR code at 80 × 80 with no smoothing between its pixels, so it stays sharp; null when the
// file is missing or no picture. It is one of the guide's pictures, found where the guide finds
// them.
QPixmap storeCode() {
    const auto path = GuideAssets::folder() / "AppStoreQr.jpg";
    QImageReader reader(QString::fromStdString(path.string()));
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return QPixmap::fromImage(image.scaled(qrSize, qrSize, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

}  // namespace

LinksSection::LinksSection(ControlPanelSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* column = sectionColumn(this);
    column->addWidget(new ui::SectionTitle(lt("リンク"), this));

    auto* app = new ui::Card(lt("iPhone / iPadアプリ"), ui::ColorRole::accent, this);
    appText_ = text({}, app);
    app->addWidget(appText_);
    auto* storeRow = new QWidget(app);
    QHBoxLayout* storeLayout = buttonRow(storeRow, 16);
    auto* store = new LinkButton(lt("App Storeで見る"), storeRow);
    storeLayout->addWidget(store);
    connect(store, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUrl(QUrl(qs(PavluneConstants::appStoreURL())));
    });
    if (const QPixmap code = storeCode(); !code.isNull()) {
        qr_ = new QLabel(storeRow);
        qr_->setPixmap(code);
        qr_->setFixedSize(qrSize, qrSize);
        storeLayout->addWidget(qr_);
    }
    storeLayout->addStretch();
    app->addWidget(storeRow);
    column->addWidget(app);

    auto* product = new ui::Card(lt("パヴルン"), ui::ColorRole::accent, this);
    auto* website = new LinkButton(lt("パヴルンWebサイト"), product);
    product->addWidget(website);
    connect(website, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUrl(QUrl(qs(PavluneConstants::websiteURL())));
    });
    auto* status = new LinkButton(lt("サーバーの稼働情報"), product);
    product->addWidget(status);
    connect(status, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUrl(QUrl(qs(PavluneConstants::serviceStatusURL())));
    });
    column->addWidget(product);

    connect(&source, &ControlPanelSource::changed, this, &LinksSection::refresh);
    refresh();
}

void LinksSection::refresh() {
    if (!source_) return;
    appText_->setText(lt("「%@」で印刷した結果は、iPhone / iPadアプリで受信・閲覧・手書きをします。App Storeで入手してください。",
                         {source_->printerName()}));
}

}  // namespace pavlune
