#pragma once

#include <QPointer>
#include <QString>

#include "ui/toolkit/Card.h"

class QLabel;
class QPushButton;

namespace pavlune {

class ControlPanelSource;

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
