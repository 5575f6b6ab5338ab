#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace pavlune {

class SavingsSource;
class UnitPriceEditorModel;

// The field, stepper and unit with which the user sets the per-page price.
class UnitPriceEditor final : public QWidget {
    Q_OBJECT
public:
    explicit UnitPriceEditor(SavingsSource& source, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }
    QLabel* unitLabel() const { return unit_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    UnitPriceEditorModel* model_;
    QLineEdit* field_;
    QToolButton* up_;
    QToolButton* down_;
    QLabel* unit_;
};

}  // namespace pavlune
