#pragma once

#include <QWidget>

#include "ui/toolkit/SignInButton.h"

namespace pavlune {

// The signed-out state of a document grid: the request to sign in and the sign-in button, centred.
class SignInPrompt final : public QWidget {
    Q_OBJECT
public:
    explicit SignInPrompt(SignInStarter starter, QWidget* parent = nullptr);
    SignInButton* button() const { return button_; }

private:
    SignInButton* button_;
};

}  // namespace pavlune
