#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>

#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Card.h"

class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;

// The storage used, "1.5 MB", counted in units of 1,024 bytes and written in the application's
// language.
QString storageAmountText(std::int64_t usedBytes);

// The cloud storage the user's documents take, with a retry after a failed load.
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

}  // namespace pavlune
