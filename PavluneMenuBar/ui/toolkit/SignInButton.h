#pragma once

#include <functional>

#include <QWidget>

namespace pavlune {

// Starts a sign-in presented over `anchor` (the button's own window). The application model's
// signIn joins a press to a sign-in already running.
using SignInStarter = std::function<void(QWidget* anchor)>;

// The one sign-in button: every press starts a sign-in over the button's window.
class SignInButton final : public QWidget {
    Q_OBJECT
public:
    explicit SignInButton(SignInStarter starter, QWidget* parent = nullptr);
    QWidget* button() const { return button_; }

private:
    SignInStarter starter_;
    QWidget* button_;
};

}  // namespace pavlune
