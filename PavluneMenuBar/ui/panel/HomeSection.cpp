#include "ui/panel/HomeSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/DownloaderCard.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/panel/PrinterCard.h"
#include "ui/panel/StorageCard.h"
#include "ui/panel/UpdateRequiredCard.h"
#include "ui/savings/SavingsCard.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"
#include "ui/toolkit/SignInButton.h"

namespace pavlune {

using namespace panel;

HomeSection::HomeSection(ControlPanelSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* column = sectionColumn(this);
    column->addWidget(new ui::SectionTitle(lt("ホーム"), this));

    updateRequired_ = new UpdateRequiredCard(source, this);
    column->addWidget(updateRequired_);

    notInstalled_ = new ui::Card(lt("パヴルン 仮想プリンターが見つかりません"), ui::ColorRole::orange, this);
    notInstalled_->addWidget(text(lt("印刷サービスにパヴルンのプリンターが登録されていません。次のコマンドで登録し直すか、パッケージをインストールし直してください。"),
                                  notInstalled_));
    notInstalled_->addWidget(commandText(registerQueueCommand, notInstalled_));
    QPushButton* settings = button(lt("プリンターの設定を開く"), notInstalled_);
    notInstalled_->addWidget(settings);
    connect(settings, &QPushButton::clicked, this, [this] {
        if (source_) source_->openPrinterSettings();
    });
    column->addWidget(notInstalled_);

    printServiceDown_ = new ui::Card(lt("印刷サービスが応答しません"), ui::ColorRole::orange, this);
    printServiceDown_->addWidget(text(lt("印刷サービス（CUPS）が止まっているため、プリンターを確認できません。次のコマンドで印刷サービスを起動してください。"),
                                      printServiceDown_));
    printServiceDown_->addWidget(commandText(startPrintServiceCommand, printServiceDown_));
    column->addWidget(printServiceDown_);

    daemonDown_ = new ui::Card(lt("パヴルンのプリンターサービスが止まっています"), ui::ColorRole::orange, this);
    daemonDown_->addWidget(text(lt("パヴルンのプリンターサービス（pavlune-printerd）が動いていないため、印刷を受け付けられません。次のコマンドでサービスを起動し直してください。"),
                                daemonDown_));
    daemonDown_->addWidget(commandText(restartDaemonCommand, daemonDown_));
    column->addWidget(daemonDown_);

    keyring_ = new ui::Card(lt("キーリングのロック解除を待っています"), ui::ColorRole::orange, this);
    keyring_->addWidget(text(lt("サインイン情報を読むため、キーリングのロック解除を求める画面が開いています。ロックを解除すると、印刷データの送信を続けます。"),
                             keyring_));
    column->addWidget(keyring_);

    signIn_ = new ui::Card(lt("サインインが必要"), ui::ColorRole::orange, this);
    signIn_->addWidget(text(lt("iPhone / iPadアプリと同じAppleアカウントでサインインしてください。"), signIn_));
    QPointer<ControlPanelSource> guarded(&source);
    signIn_->addWidget(new SignInButton([guarded](QWidget* anchor) {
        if (guarded) guarded->signIn(anchor);
    }, signIn_));
    column->addWidget(signIn_);

    testPrint_ = new ui::Card(lt("次はテスト印刷"), ui::ColorRole::accent, this);
    testPrint_->addWidget(text(lt("サインインまで完了しています。テスト印刷で、このコンピューターからパヴルンへ送れることを確認します。\n\n"
                                  "印刷結果を受信するには、iPhone / iPadでアプリをインストールして、同じAppleアカウントでサインインしてください。"),
                               testPrint_));
    QPushButton* print = button(lt("テスト印刷"), testPrint_);
    testPrint_->addWidget(print);
    connect(print, &QPushButton::clicked, this, [this] {
        if (source_) source_->runTestPrint();
    });
    column->addWidget(testPrint_);

    ready_ = new ui::Card(lt("利用できます"), ui::ColorRole::darkGreen, this);
    readyText_ = text({}, ready_);
    ready_->addWidget(readyText_);
    column->addWidget(ready_);

    update_ = new ui::Card(lt("新しいバージョンがあります"), ui::ColorRole::orange, this);
    updateText_ = text({}, update_);
    update_->addWidget(updateText_);
    QPushButton* download = button(lt("ダウンロード"), update_);
    update_->addWidget(download);
    connect(download, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUpdateDownload();
    });
    column->addWidget(update_);

    downloader_ = new DownloaderCard(source, this);
    column->addWidget(downloader_);
    savings_ = new SavingsCard(source.savings(), false, this);
    column->addWidget(savings_);
    storage_ = new StorageCard(source, this);
    column->addWidget(storage_);
    printer_ = new PrinterCard(source, this);
    column->addWidget(printer_);

    connect(&source, &ControlPanelSource::changed, this, &HomeSection::refresh);
    refresh();
}

void HomeSection::refresh() {
    if (!source_) return;
    const ControlPanelSource& s = *source_;
    const PrinterProblem problem = s.printerProblem();
    ui::Card* status = s.isUpdateRequired()                                   ? updateRequired_
                       : problem == PrinterProblem::printServiceNotAnswering ? printServiceDown_
                       : !s.printerInstalled()                               ? notInstalled_
                       : problem == PrinterProblem::daemonNotAnswering       ? daemonDown_
                       : problem == PrinterProblem::daemonStopped            ? daemonDown_
                       : s.isKeyringWaiting()                                ? keyring_
                       : !s.isSignedIn()                                     ? signIn_
                       : !s.testPrintSucceeded()                             ? testPrint_
                                                                             : ready_;
    for (ui::Card* card : statusCards()) card->setVisible(card == status);
    readyText_->setText(lt("「%@」で印刷すると、iPhone / iPadのパヴルンに届きます。", {s.printerName()}));

    const auto update = s.availableUpdate();
    update_->setVisible(!s.isUpdateRequired() && update.has_value());
    if (update) updateText_->setText(lt("新しいバージョン %@ があります。", {update->version}));

    savings_->setVisible(s.isSignedIn());
    storage_->setVisible(s.isSignedIn());
}

std::vector<ui::Card*> HomeSection::statusCards() const {
    return {updateRequired_, notInstalled_, printServiceDown_, daemonDown_, keyring_, signIn_, testPrint_, ready_};
}

ui::Card* HomeSection::statusCard() const {
    for (ui::Card* card : statusCards())
        if (!card->isHidden()) return card;
    return nullptr;
}

}  // namespace pavlune
