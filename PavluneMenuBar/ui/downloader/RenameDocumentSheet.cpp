#include "ui/downloader/RenameDocumentSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization.h"
#include "text/LocalizedText.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {
}  // namespace

bool canSubmitName(const QString& name) { return !name.trimmed().isEmpty(); }

RenameDocumentSheet::RenameDocumentSheet(const QString& title, Callback onRename, QWidget* parent)
    : QDialog(parent), onRename_(std::move(onRename)) {
    setWindowTitle(lt("名称を変更"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(ui::makeLabel(lt("名称を変更"), ui::TextStyle::headline, this));
    layout->addWidget(ui::makeLabel(lt("ドキュメントリストに表示する名前を入力してください。"), ui::TextStyle::body, this));
    field_ = new QLineEdit(title, this);
    field_->setMinimumWidth(360);
    // Typing replaces the old name at once; an arrow key keeps it for editing.
    field_->selectAll();
    field_->setFocus();
    layout->addWidget(field_);
    hint_ = ui::makeLabel(lt("ドキュメント名を入力してください。"), ui::TextStyle::caption, this);
    ui::setTextColor(hint_, ui::ColorRole::red);
    layout->addWidget(hint_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(lt("キャンセル"), this);
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(lt("変更"), this);
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &RenameDocumentSheet::submit);
    connect(field_, &QLineEdit::textChanged, this, &RenameDocumentSheet::textChanged);
    textChanged();
}

void RenameDocumentSheet::textChanged() {
    const bool valid = canSubmitName(field_->text());
    hint_->setVisible(!valid);
    confirm_->setEnabled(valid);
}

void RenameDocumentSheet::submit() {
    const QString title = field_->text();
    if (!canSubmitName(title)) return;
    if (onRename_) onRename_(title);
    accept();
}

}  // namespace pavlune
