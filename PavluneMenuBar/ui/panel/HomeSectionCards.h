#pragma once

// The cards only the home section shows: the downloader, the cloud storage and the printer.

#include <QPointer>

#include "ui/toolkit/Toolkit.h"

class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;

// The storage used, "1.5 MB", counted in units of 1,024 bytes and written in the application's
// language.
QString storageAmountText(std::int64_t usedBytes);

class DownloaderCard final : public ui::Card {
    Q_OBJECT
public:
    explicit DownloaderCard(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    QPushButton* openButton() const { return open_; }

private:
    QPointer<ControlPanelSource> source_;
    QPushButton* open_;
};

class StorageCard final : public ui::Card {
    Q_OBJECT
public:
    explicit StorageCard(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    QWidget* spinner() const { return spinner_; }
    QLabel* amountLabel() const { return amount_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* retryButton() const { return retry_; }

private:
    QPointer<ControlPanelSource> source_;
    ui::BusySpinner* spinner_;
    QLabel* amount_;
    QLabel* message_;
    QPushButton* retry_;
};

// The printer's name and state, with the test print and the way into the setup guide.
class PrinterCard final : public ui::Card {
    Q_OBJECT
public:
    explicit PrinterCard(ControlPanelSource& source, QWidget* parent = nullptr);
    void refresh();
    QLabel* statusLabel() const { return status_; }
    QPushButton* testPrintButton() const { return testPrint_; }

private:
    QPointer<ControlPanelSource> source_;
    QLabel* name_;
    QLabel* status_;
    QPushButton* testPrint_;
};

// The printer's state in a word: not found, service stopped, or available (also while the
// service's state is not known yet).
QString printerStatusText(const ControlPanelSource& source);

}  // namespace pavlune
