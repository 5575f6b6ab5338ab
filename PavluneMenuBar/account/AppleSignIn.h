#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QCoro/QCoroTask>

#include "async/SharedTask.h"

namespace pavlune {

class SignInWaitPrompt;
class Workspace;

// The web sign-in through the user's own browser: the authorisation page is opened there and the
// service sends the browser back to a "pavlune:" URL, which the desktop hands to this program and
// the URL router passes to handleCallback(). One sign-in at a time: a second caller waits for the
// same outcome, so nobody is left waiting for a callback that went to someone else.
class AppleSignIn final : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::string intermediateToken;
        std::string secret;
        bool operator==(const Result&) const = default;
    };

    // `redirectURI` is the service's callback page; `prompt` may be null (then only a callback
    // ends the wait).
    AppleSignIn(Workspace& workspace, std::shared_ptr<SignInWaitPrompt> prompt, QUrl redirectURI,
                QObject* parent = nullptr);
    ~AppleSignIn() override;

    // Throws WebAppleSignInError: canceled when the user cancels the waiting notice, the
    // callback's own errors, and invalidCallback when the browser cannot be started and there is
    // no notice to offer the address in.
    QCoro::Task<Result> signIn(QWindow* anchor);

    // A "pavlune:" URL from the router. Taken only when it carries the waiting sign-in's state
    // (true); any other is logged to "auth.log" without its query, which may carry a token, and
    // the wait goes on.
    bool handleCallback(const QUrl& url);

    // Brings the waiting notice forward, over `anchor` when given.
    void raise(QWindow* anchor);

    bool isWaiting() const noexcept { return waiting_ != nullptr; }

signals:
    void ended();

private:
    struct Waiting;
    QCoro::Task<Result> run(QPointer<QWindow> anchor);
    void finish(std::variant<QUrl, std::exception_ptr> outcome);
    void browserFailed(const QUrl& address);

    Workspace& workspace_;
    std::shared_ptr<SignInWaitPrompt> prompt_;
    QUrl redirectURI_;
    std::shared_ptr<Waiting> waiting_;
    SharedTask<Result> current_;
};

}  // namespace pavlune
