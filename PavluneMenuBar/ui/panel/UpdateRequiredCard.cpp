#include "ui/panel/UpdateRequiredCard.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"

namespace pavlune {

using namespace panel;

UpdateRequiredCard::UpdateRequiredCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("新しいバージョンが必要です"), ui::ColorRole::red, parent), source_(&source) {
    message_ = text(lt("このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。"), this);
    addWidget(message_);
    version_ = secondaryText({}, this);
    addWidget(version_);
    download_ = button(lt("ダウンロード"), this);
    addWidget(download_);
    connect(download_, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUpdateDownload();
    });
    connect(&source, &ControlPanelSource::changed, this, &UpdateRequiredCard::refresh);
    refresh();
}

void UpdateRequiredCard::refresh() {
    if (!source_) return;
    const auto update = source_->availableUpdate();
    version_->setVisible(update.has_value());
    if (update) version_->setText(lt("新しいバージョン %@ があります。", {update->version}));
}

}  // namespace pavlune
