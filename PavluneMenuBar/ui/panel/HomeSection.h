#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

class QLabel;

namespace pavlune {

class ControlPanelSource;
class DownloaderCard;
class PrinterCard;
class SavingsCard;
class StorageCard;
class UpdateRequiredCard;

namespace ui {
class Card;
}

// The first section: the one thing to do next, a pending update, the downloader, the savings and
// storage of a signed-in user, and the printer.
class HomeSection final : public QWidget {
    Q_OBJECT
public:
    explicit HomeSection(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();

    // The status card shown now.
    ui::Card* statusCard() const;
    ui::Card* updateCard() const { return update_; }
    PrinterCard* printerCard() const { return printer_; }
    StorageCard* storageCard() const { return storage_; }
    DownloaderCard* downloaderCard() const { return downloader_; }

private:
    QPointer<ControlPanelSource> source_;
    UpdateRequiredCard* updateRequired_;
    std::vector<ui::Card*> statusCards() const;

    ui::Card* notInstalled_;
    ui::Card* printServiceDown_;
    ui::Card* daemonDown_;
    ui::Card* keyring_;
    ui::Card* signIn_;
    ui::Card* testPrint_;
    ui::Card* ready_;
    QLabel* readyText_;
    ui::Card* update_;
    QLabel* updateText_;
    DownloaderCard* downloader_;
    SavingsCard* savings_;
    StorageCard* storage_;
    PrinterCard* printer_;
};

}  // namespace pavlune
