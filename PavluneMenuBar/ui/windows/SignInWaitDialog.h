#pragma once

#include <QPointer>

#include "account/SignInWaitPrompt.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>

namespace pavlune {

// The notice shown while the sign-in goes on in the browser, over the caller's window when
// given. Cancel, Escape and the window manager's close all cancel. When no browser opened it says
// so and shows the address, with a button that copies it.
class SignInWaitDialog final : public SignInWaitPrompt {
public:
    ~SignInWaitDialog() override;
    void show(QWindow* anchor, std::function<void()> onCancel) override;
    void raise(QWindow* anchor) override;
    void close() override;
    void browserFailed(const QUrl& address) override;

    // For tests: the dialog while shown, its message and the address field.
    QDialog* dialog() const { return dialog_; }
    QLabel* message() const { return message_; }
    QLineEdit* address() const { return address_; }

private:
    QPointer<QDialog> dialog_;
    QPointer<QLabel> message_;
    QPointer<QLineEdit> address_;
};

}  // namespace pavlune
