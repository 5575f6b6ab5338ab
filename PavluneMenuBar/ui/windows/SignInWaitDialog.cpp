#include "ui/windows/SignInWaitDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Localization.h"

namespace pavlune {
namespace {

void placeOver(QDialog& dialog, QWindow* anchor) {
    dialog.winId();
    if (anchor && dialog.windowHandle()) dialog.windowHandle()->setTransientParent(anchor);
}

}  // namespace

SignInWaitDialog::~SignInWaitDialog() { delete dialog_.data(); }

void SignInWaitDialog::show(QWindow* anchor, std::function<void()> onCancel) {
    close();
    auto* dialog = new QDialog(nullptr, Qt::Dialog);
    dialog_ = dialog;
    dialog->setWindowTitle(QStringLiteral("Pavlune"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto* label = new QLabel(QString::fromStdString(L("ブラウザーでサインインを続けてください。")), dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QString::fromStdString(L("キャンセル")), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel, Escape and the window manager's close all end in rejected().
    QObject::connect(dialog, &QDialog::rejected, dialog, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    dialog->setMinimumWidth(360);
    placeOver(*dialog, anchor);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void SignInWaitDialog::raise(QWindow* anchor) {
    if (!dialog_) return;
    placeOver(*dialog_, anchor);
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void SignInWaitDialog::close() {
    QPointer<QDialog> dialog = dialog_;
    dialog_ = nullptr;
    if (!dialog) return;
    // Closed by the outcome, not the user: no cancel.
    QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
    dialog->hide();
    dialog->deleteLater();
}

}  // namespace pavlune
