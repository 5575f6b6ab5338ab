#include "ui/panel/DownloaderCard.h"

#include <QLabel>
#include <QPushButton>

#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"

namespace pavlune {

using namespace panel;

DownloaderCard::DownloaderCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("ドキュメントのダウンロード"), ui::ColorRole::accent, parent), source_(&source) {
    addWidget(text(lt("iPhone / iPadで手書きした印刷物を確認し、PDFとしてこのコンピューターに保存できます。"), this));
    open_ = button(lt("ドキュメントのダウンロードを開く"), this);
    addWidget(open_);
    connect(open_, &QPushButton::clicked, this, [this] {
        if (source_) source_->openDownloader();
    });
    connect(&source, &ControlPanelSource::changed, this, &DownloaderCard::refresh);
    refresh();
}

void DownloaderCard::refresh() {
    if (source_) open_->setEnabled(source_->isSignedIn());
}

}  // namespace pavlune
