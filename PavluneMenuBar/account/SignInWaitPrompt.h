#pragma once

#include <functional>

class QUrl;
class QWindow;

namespace pavlune {

// What stands on screen while the sign-in goes on in the browser: a notice with one Cancel
// button, over the caller's window when one is given.
class SignInWaitPrompt {
public:
    virtual ~SignInWaitPrompt() = default;
    // Shows the notice; `onCancel` runs once when the user cancels it.
    virtual void show(QWindow* anchor, std::function<void()> onCancel) = 0;
    // Raises the notice again (a second caller waits for the same sign-in).
    virtual void raise(QWindow* anchor) = 0;
    // Takes the notice away without calling `onCancel`.
    virtual void close() = 0;
    // No browser opened: the notice says so and offers the address to open by hand; the wait
    // goes on.
    virtual void browserFailed(const QUrl& address) = 0;
};

}  // namespace pavlune
