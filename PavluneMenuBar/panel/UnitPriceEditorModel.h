#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "settings/Decimal.h"

namespace pavlune {

class SavingsSource;

// The unit-price editor without its widgets: the field's text and what Return and the stepper
// do. The text follows a real change of the price only, so a signal for an equal price (or a
// stepper click that changes nothing) keeps what the user is typing. Leaving the field commits
// nothing.
class UnitPriceEditorModel final : public QObject {
    Q_OBJECT
public:
    explicit UnitPriceEditorModel(SavingsSource& source, QObject* parent = nullptr);

    QString text() const { return text_; }
    // What the user types; no effect on any figure.
    void setText(const QString& text);
    // Return: a valid price is set; the field then shows the price in force.
    void commit();
    void stepUp();
    void stepDown();
    // The unit after the field: the currency prefix without its blanks.
    QString unitText() const;
    // Shown again: the field shows the price in force.
    void reset();

signals:
    void textChanged(const QString& text);

private:
    void priceChanged();
    void showPrice();
    void setPrice(const Decimal& price);

    QPointer<SavingsSource> source_;
    QString text_;
    Decimal shownPrice_;
};

}  // namespace pavlune
