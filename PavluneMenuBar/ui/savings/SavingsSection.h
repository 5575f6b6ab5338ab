#pragma once

// The control panel's savings views, over a SavingsSource. Each view builds its widgets once and
// follows the source's signals by changing texts and visibility, so typed text survives.

#include <QPointer>
#include <QWidget>

#include "panel/SavingsSource.h"
#include "ui/toolkit/SignInButton.h"

class QLabel;

namespace pavlune {

class MonthlySavingsCards;
class SavingsCard;
class UnitPriceEditor;

namespace ui {
class BusySpinner;
}  // namespace ui

// The control panel's savings section.
class SavingsSection final : public QWidget {
    Q_OBJECT
public:
    SavingsSection(SavingsSource& source, SignInStarter starter, QWidget* parent = nullptr);
    void refresh();
    SavingsCard* savingsCard() const { return savingsCard_; }
    UnitPriceEditor* editor() const { return editor_; }

private:
    QPointer<SavingsSource> source_;
    QWidget* signedOut_;
    QWidget* signedIn_;
    QLabel* pages_;
    QLabel* priceLine_;
    ui::BusySpinner* spinner_;
    QLabel* error_;
    QLabel* defaultPrice_;
    UnitPriceEditor* editor_;
    SavingsCard* savingsCard_;
    MonthlySavingsCards* monthCards_;
};

}  // namespace pavlune
