#include "account/AppleSignIn.h"

#include <QCoro/QCoroSignal>

#include "DiagnosticLog.h"
#include "PavluneConstants.h"
#include "Workspace.h"
#include "account/SignInWaitPrompt.h"
#include "api/WebAppleSignInError.h"
#include "api/WebAppleSignInRequest.h"

namespace pavlune {

struct AppleSignIn::Waiting {
    WebAppleSignInRequest request;
    std::optional<std::variant<QUrl, std::exception_ptr>> outcome;
};

AppleSignIn::AppleSignIn(Workspace& workspace, std::shared_ptr<SignInWaitPrompt> prompt, QUrl redirectURI,
                         QObject* parent)
    : QObject(parent), workspace_(workspace), prompt_(std::move(prompt)), redirectURI_(std::move(redirectURI)) {}

AppleSignIn::~AppleSignIn() {
    if (waiting_ && prompt_) prompt_->close();
}

QCoro::Task<AppleSignIn::Result> AppleSignIn::signIn(QWindow* anchor) {
    if (current_.isValid() && !current_.isDone()) {
        if (prompt_) prompt_->raise(anchor);
    } else {
        current_ = SharedTask<Result>(run(QPointer<QWindow>(anchor)));
    }
    const SharedTask<Result> shared = current_;
    co_return co_await shared.wait();
}

QCoro::Task<AppleSignIn::Result> AppleSignIn::run(QPointer<QWindow> anchor) {
    auto waiting = std::make_shared<Waiting>(Waiting{
        WebAppleSignInRequest::make(PavluneConstants::appleServicesID, redirectURI_,
                                    QUrl(QString::fromStdString(PavluneConstants::appleAuthorizeURL()))),
        std::nullopt});
    waiting_ = waiting;
    QPointer<AppleSignIn> self(this);
    if (prompt_) {
        prompt_->show(anchor.data(), [self, waiting] {
            if (self && self->waiting_ == waiting)
                self->finish(std::make_exception_ptr(WebAppleSignInError::canceled()));
        });
    }
    // Opening may fail at once or once the opener has looked for a browser.
    workspace_.openUrlReportingFailure(waiting->request.authorizationURL, [self, waiting] {
        if (self && self->waiting_ == waiting) self->browserFailed(waiting->request.authorizationURL);
    });
    while (!waiting->outcome) {
        co_await qCoro(this, &AppleSignIn::ended);
        if (!self) throw WebAppleSignInError::canceled();
    }
    const auto outcome = *waiting->outcome;
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    const std::string token = waiting->request.intermediateToken(std::get<QUrl>(outcome));
    co_return Result{token, waiting->request.secret};
}

void AppleSignIn::browserFailed(const QUrl& address) {
    DiagnosticLog::app().write("app.log", "Cannot open a browser for the sign-in");
    // The address still works when opened by hand: the callback comes back the same way.
    if (prompt_) prompt_->browserFailed(address);
    else finish(std::make_exception_ptr(WebAppleSignInError::invalidCallback()));
}

void AppleSignIn::raise(QWindow* anchor) {
    if (waiting_ && prompt_) prompt_->raise(anchor);
}

bool AppleSignIn::handleCallback(const QUrl& url) {
    // Any local program can open a "pavlune:" URL, and the page of an abandoned sign-in may
    // still send one: only the waiting sign-in's own callback ends the wait.
    if (!waiting_ || !waiting_->request.isCallbackFor(url)) {
        // Without the query, which may carry a token.
        const QString shown =
            url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded).left(200);
        DiagnosticLog::app().write("auth.log", std::string("Sign-in callback ignored (") +
                                                   (waiting_ ? "not for the waiting sign-in" : "no sign-in waits") +
                                                   ") url=" + shown.toStdString());
        return false;
    }
    finish(url);
    return true;
}

void AppleSignIn::finish(std::variant<QUrl, std::exception_ptr> outcome) {
    const std::shared_ptr<Waiting> waiting = std::move(waiting_);
    waiting_.reset();
    if (!waiting) return;
    waiting->outcome = std::move(outcome);
    if (prompt_) prompt_->close();
    emit ended();
}

}  // namespace pavlune
