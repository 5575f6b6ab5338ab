/*
 * Lets the user type or step the per-page price, with a UnitPriceEditorModel between the widgets
 * and the SavingsSource. Typing, Return and the arrows go to the model, and its textChanged signal
 * brings the resulting text back to the field. The model is a child of the editor and must exist
 * before the widgets, which take their first texts from it.
 */
#include "ui/savings/UnitPriceEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "panel/UnitPriceEditorModel.h"
#include "ui/savings/SavingsLabels.h"

namespace pavlune {

using namespace savings_labels;

UnitPriceEditor::UnitPriceEditor(SavingsSource& source, QWidget* parent)
    : QWidget(parent), model_(new UnitPriceEditorModel(source, this)) {
    QVBoxLayout* layout = column(this, 6);
    layout->addWidget(bold(lt("計算に使う1ページあたりの紙印刷単価"), this));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    field_ = new QLineEdit(model_->text(), this);
    field_->setAlignment(Qt::AlignRight);
    field_->setFixedWidth(90);
    row->addWidget(field_);
    auto* stepper = new QWidget(this);
    QVBoxLayout* arrows = column(stepper, 0);
    up_ = new QToolButton(stepper);
    up_->setArrowType(Qt::UpArrow);
    up_->setFixedSize(18, 12);
    down_ = new QToolButton(stepper);
    down_->setArrowType(Qt::DownArrow);
    down_->setFixedSize(18, 12);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    row->addWidget(stepper);
    unit_ = secondary(model_->unitText(), this);
    unit_->setWordWrap(false);
    row->addWidget(unit_);
    row->addStretch();
    layout->addLayout(row);

    // textEdited reports typing only, not setText, so the model's own text does not come back to
    // it as input.
    connect(field_, &QLineEdit::textEdited, model_, &UnitPriceEditorModel::setText);
    connect(field_, &QLineEdit::returnPressed, model_, &UnitPriceEditorModel::commit);
    // Equal text is skipped because setText would send the cursor to the end in the middle of
    // typing.
    connect(model_, &UnitPriceEditorModel::textChanged, field_, [this](const QString& text) {
        if (field_->text() != text) field_->setText(text);
    });
    connect(up_, &QToolButton::clicked, model_, &UnitPriceEditorModel::stepUp);
    connect(down_, &QToolButton::clicked, model_, &UnitPriceEditorModel::stepDown);
}

void UnitPriceEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a show made by the application resets the text; restoring a minimised window is
    // spontaneous and keeps unfinished input.
    if (!event->spontaneous()) model_->reset();
}

}  // namespace pavlune
