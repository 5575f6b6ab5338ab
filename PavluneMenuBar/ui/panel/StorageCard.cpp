#include "ui/panel/StorageCard.h"

#include <variant>

#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include "AppLanguage.h"
#include "async/Detach.h"
#include "text/DateText.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"

namespace pavlune {

using namespace panel;

QString storageAmountText(std::int64_t usedBytes) {
    const QLocale locale(QString::fromStdString(displayLocaleIdentifier(AppLanguage::current())));
    return locale.formattedDataSize(usedBytes, 1, QLocale::DataSizeTraditionalFormat);
}

StorageCard::StorageCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("クラウドストレージ"), ui::ColorRole::accent, parent), source_(&source) {
    addWidget(secondaryText(lt("パヴルンで利用しているクラウド容量です。"), this));
    spinner_ = new ui::BusySpinner(16, this);
    addWidget(spinner_);
    amount_ = text({}, this);
    amount_->setFont(ui::font(13, QFont::Bold));
    addWidget(amount_);
    message_ = text({}, this);
    addWidget(message_);
    retry_ = button(lt("もう一度読み込む"), this);
    addWidget(retry_);
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (source_) detach(source_->refreshAccountDetails());
    });
    connect(&source, &ControlPanelSource::changed, this, &StorageCard::refresh);
    refresh();
}

void StorageCard::refresh() {
    if (!source_) return;
    const auto storage = source_->storage();
    const auto* loaded = std::get_if<load_state::Loaded<StorageDisplayState>>(&storage);
    const auto* failed = std::get_if<load_state::Failed>(&storage);
    const bool notFound = std::holds_alternative<load_state::UserNotFound>(storage);
    spinner_->setVisible(std::holds_alternative<load_state::Idle>(storage) || std::holds_alternative<load_state::Loading>(storage));
    amount_->setVisible(loaded != nullptr);
    if (loaded) amount_->setText(storageAmountText(loaded->value.usedBytes));
    message_->setVisible(failed != nullptr || notFound);
    if (failed) message_->setText(qs(failed->message));
    if (notFound) message_->setText(lt("パヴルンのユーザー情報が見つかりませんでした。"));
    retry_->setVisible(failed != nullptr);
}

}  // namespace pavlune
