#include "ui/panel/HomeSectionCards.h"

#include <variant>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppLanguage.h"
#include "ui/panel/ControlPanelSource.h"
#include "text/DateText.h"
#include "ui/panel/PanelWidgets.h"
#include "async/Detach.h"

namespace pavlune {

using namespace panel;

QString storageAmountText(std::int64_t usedBytes) {
    const QLocale locale(QString::fromStdString(displayLocaleIdentifier(AppLanguage::current())));
    return locale.formattedDataSize(usedBytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString printerStatusText(const ControlPanelSource& source) {
    if (!source.printerInstalled()) return lt("見つかりません");
    if (const auto status = source.daemonStatus(); status && !status->listening) return lt("サービスが停止しています");
    return lt("利用できます");
}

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

PrinterCard::PrinterCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("プリンター"), ui::ColorRole::accent, parent), source_(&source) {
    name_ = labelledRow(lt("プリンター名"), contentLayout(), this);
    status_ = labelledRow(lt("状態"), contentLayout(), this);
    auto* row = new QWidget(this);
    QHBoxLayout* layout = buttonRow(row);
    testPrint_ = button(lt("テスト印刷"), row);
    layout->addWidget(testPrint_);
    QPushButton* guide = button(lt("最初のセットアップ"), row);
    layout->addWidget(guide);
    layout->addStretch();
    addWidget(row);
    connect(testPrint_, &QPushButton::clicked, this, [this] {
        if (source_) source_->runTestPrint();
    });
    connect(guide, &QPushButton::clicked, this, [this] {
        if (source_) source_->openGuide();
    });
    connect(&source, &ControlPanelSource::changed, this, &PrinterCard::refresh);
    refresh();
}

void PrinterCard::refresh() {
    if (!source_) return;
    name_->setText(qs(source_->printerName()));
    status_->setText(printerStatusText(*source_));
    testPrint_->setEnabled(source_->printerInstalled() && source_->isSignedIn());
}

}  // namespace pavlune
