/*
 * Builds a non-modal notice on each show() and reports the user's way out through the onCancel
 * callback given there. browserFailed() changes that same dialog in place, revealing an address
 * row that show() builds hidden. The dialog pointer is the state: while it is null, raise(),
 * browserFailed() and close() do nothing. close() takes the dialog down without calling onCancel.
 */
#include "ui/windows/SignInWaitDialog.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Localization.h"

namespace pavlune {
namespace {

// winId() forces the native window into being; until then windowHandle() is null and there is
// nothing to tie to the anchor.
void placeOver(QDialog& dialog, QWindow* anchor) {
    dialog.winId();
    if (anchor && dialog.windowHandle()) dialog.windowHandle()->setTransientParent(anchor);
}

}  // namespace

// The dialog has no parent widget to delete it. If it is already gone the pointer is null and the
// delete does nothing.
SignInWaitDialog::~SignInWaitDialog() { delete dialog_.data(); }

void SignInWaitDialog::show(QWindow* anchor, std::function<void()> onCancel) {
    // An earlier notice goes without its onCancel being called.
    close();
    auto* dialog = new QDialog(nullptr, Qt::Dialog);
    dialog_ = dialog;
    dialog->setWindowTitle(QString::fromStdString(L("パヴルン")));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    message_ = new QLabel(QString::fromStdString(L("ブラウザーでサインインを続けてください。")), dialog);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QString::fromStdString(L("キャンセル")), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Shown only when no browser opened.
    auto* addressRow = new QWidget(dialog);
    auto* addressLayout = new QHBoxLayout(addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    address_ = new QLineEdit(addressRow);
    address_->setReadOnly(true);
    addressLayout->addWidget(address_, 1);
    auto* copy = new QPushButton(QString::fromStdString(L("アドレスをコピー")), addressRow);
    // Push buttons in a QDialog are auto-default, so Enter could otherwise press this one.
    copy->setAutoDefault(false);
    QObject::connect(copy, &QPushButton::clicked, address_, [field = address_] {
        if (field) QGuiApplication::clipboard()->setText(field->text());
    });
    addressLayout->addWidget(copy);
    addressRow->hide();
    layout->addWidget(addressRow);
    layout->addWidget(buttons);
    // Cancel, Escape and the window manager's close all end in rejected().
    QObject::connect(dialog, &QDialog::rejected, dialog, [onCancel = std::move(onCancel)] {
        // An empty std::function would throw when called. Rejecting only hides the dialog; close()
        // or the destructor deletes it.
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

void SignInWaitDialog::browserFailed(const QUrl& address) {
    if (!dialog_ || !message_ || !address_) return;
    message_->setText(QString::fromStdString(
        L("ブラウザーを開けませんでした。次のアドレスをブラウザーで開いて、サインインを続けてください。")));
    address_->setText(address.toString(QUrl::FullyEncoded));
    // Shows a long address from its beginning rather than its end.
    address_->setCursorPosition(0);
    address_->parentWidget()->show();
    dialog_->setMinimumWidth(480);
    dialog_->adjustSize();
}

void SignInWaitDialog::close() {
    // Cleared before anything else, so a nested call finds no dialog to act on.
    QPointer<QDialog> dialog = dialog_;
    dialog_ = nullptr;
    if (!dialog) return;
    // Closed by the outcome, not the user: no cancel.
    QObject::disconnect(dialog, &QDialog::rejected, nullptr, nullptr);
    dialog->hide();
    // Deferred, because close() may be reached from the dialog's own rejected() handler.
    dialog->deleteLater();
}

}  // namespace pavlune
