#pragma once

#include <QPointer>

#include "account/SignInWaitPrompt.h"

#include <QDialog>

namespace pavlune {

// The notice shown while the sign-in goes on in the browser, over the caller's window when
// given. Cancel, Escape and the window manager's close all cancel.
class SignInWaitDialog final : public SignInWaitPrompt {
public:
    ~SignInWaitDialog() override;
    void show(QWindow* anchor, std::function<void()> onCancel) override;
    void raise(QWindow* anchor) override;
    void close() override;

    // For tests: the dialog while shown.
    QDialog* dialog() const { return dialog_; }

private:
    QPointer<QDialog> dialog_;
};

}  // namespace pavlune
