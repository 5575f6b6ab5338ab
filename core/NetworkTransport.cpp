/*
 * Carries out HTTP exchanges over one QNetworkAccessManager that follows no redirects and keeps
 * neither cookies nor a cache. Both data and upload end in exchange, which builds the Qt request,
 * starts it, arms two timers and a cancellation callback, and suspends until the reply finishes.
 * The timers and the callback only set a flag and abort the reply; the resumed coroutine then
 * decides between an answer and an exception. The reply lives until that coroutine is done with
 * it.
 */
#include "NetworkTransport.h"

#include <coroutine>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "APIError.h"
#include "async/CancellationError.h"
#include "async/ResumeLater.h"

namespace pavlune {

namespace {

// A jar that keeps nothing: no cookie an answer sets is stored, so none is ever sent.
class DiscardingCookieJar final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Deletion waits for the event loop, as Qt asks for replies, which may still be delivering
// signals.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Waits for a reply's finished signal; the waiting coroutine resumes from the event loop, so
// an abort inside a timer or a cancellation callback never runs it there.
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply* reply) : reply_(reply) {}
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // never end.
    bool await_ready() const { return reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> coroutine) {
        // A coroutine handle may be resumed only once per suspension, hence the single-shot
        // connection.
        QObject::connect(reply_, &QNetworkReply::finished, reply_, [coroutine] { resumeLater(coroutine); },
                         Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply* reply_;
};

// Failures of the connection itself. Any other error Qt reports alongside an HTTP status
// (404, 401, 500, ...) only restates the status, and the answer is returned as it is.
bool isConnectionFailure(QNetworkReply::NetworkError error) {
    const int code = error;
    if (code >= 1 && code <= 99) return true;
    // Proxy errors count as connection failures, except the demand for proxy credentials, which
    // restates status 407.
    if (code >= 101 && code <= 199) return error != QNetworkReply::ProxyAuthenticationRequiredError;
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Qt's text, with the request's query (which may carry signatures) taken out of any URL in it.
std::string describe(const QNetworkReply& reply) {
    QString text = reply.errorString();
    const QUrl& url = reply.url();
    const QString plain = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    // Qt may have written the URL in any of these forms. An empty one is skipped, because
    // replacing an empty string would insert the URL between all characters.
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty()) text.replace(form, plain);
    return text.toStdString();
}

bool sendsBody(const QByteArray& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::NetworkTransport(Options options)
    : options_(std::move(options)), manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_->setCookieJar(new DiscardingCookieJar);  // owned by the manager
    manager_->setCache(nullptr);
}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<HTTPResponse> NetworkTransport::data(HTTPRequest request, CancellationToken cancel) {
    co_return co_await exchange(std::move(request), nullptr, std::move(cancel));
}

QCoro::Task<HTTPResponse> NetworkTransport::upload(HTTPRequest request, std::filesystem::path file,
                                                   CancellationToken cancel) {
    auto device = std::make_unique<QFile>(QString::fromStdString(file.string()));
    // An unreadable file fails here, before any request is started.
    if (!device->open(QIODevice::ReadOnly))
        throw TransportError("The file to upload could not be read: " + device->errorString().toStdString(), -1);
    co_return co_await exchange(std::move(request), std::move(device), std::move(cancel));
}

QCoro::Task<HTTPResponse> NetworkTransport::exchange(HTTPRequest request, std::unique_ptr<QIODevice> bodyDevice,
                                                     CancellationToken cancel) {
    cancel.throwIfCancelled();
    const QString scheme = request.url.scheme().toLower();
    // Qt's manager also serves other schemes, such as file and data, so they are refused before it
    // sees them.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        throw APIError::invalidResponse("not HTTP");

    QNetworkRequest wire(request.url);
    for (const auto& [name, value] : request.headers) wire.setRawHeader(name, value);
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    wire.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    wire.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Extra certificates are added to the default ones and do not replace them.
    if (!options_.extraCACertificates.isEmpty()) tls.addCaCertificates(options_.extraCACertificates);
    wire.setSslConfiguration(tls);

    QNetworkReply* raw;
    if (bodyDevice) {
        // A length the caller has set is kept; otherwise the file's size is announced.
        if (!wire.header(QNetworkRequest::ContentLengthHeader).isValid())
            wire.setHeader(QNetworkRequest::ContentLengthHeader, bodyDevice->size());
        raw = manager_->sendCustomRequest(wire, request.method, bodyDevice.get());
        // Ownership moves only once the reply exists: the device must stay open while Qt reads it,
        // and as a child it is deleted with the reply.
        bodyDevice.release()->setParent(raw);  // read until the reply ends
    } else if (request.body || sendsBody(request.method)) {
        raw = manager_->sendCustomRequest(wire, request.method, request.body.value_or(QByteArray()));
    } else {
        raw = manager_->sendCustomRequest(wire, request.method);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);

    // The request time-out counts from the last byte that moved; the resource time-out from the start.
    bool timedOut = false;
    bool cancelled = false;
    QTimer idle;
    QTimer total;
    for (QTimer* timer : {&idle, &total}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, raw, [raw, &timedOut] {
            // The reply may have finished with its coroutine not yet resumed; a timer firing in
            // that gap must not turn a complete answer into a time-out.
            if (raw->isFinished()) return;
            timedOut = true;
            raw->abort();
        });
    }
    const auto progressed = [&idle, this] { idle.start(options_.requestTimeout); };
    // The idle timer is the context object, so these connections end with it. The reply outlives
    // this frame because of its deferred deletion, and a late signal would otherwise reach a
    // destroyed timer.
    QObject::connect(raw, &QNetworkReply::uploadProgress, &idle, progressed);
    QObject::connect(raw, &QNetworkReply::downloadProgress, &idle, progressed);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &idle, progressed);
    idle.start(options_.requestTimeout);
    total.start(options_.resourceTimeout);
    CancellationRegistration registration = cancel.onCancel([raw, &cancelled] {
        if (raw->isFinished()) return;
        cancelled = true;
        raw->abort();
    });

    co_await ReplyFinished(raw);
    // The callback refers to this frame's flag and to the reply, so it is withdrawn as soon as the
    // wait is over.
    registration.reset();
    idle.stop();
    total.stop();

    // The flags are checked before the reply's own error, since abort reports the same cancelled
    // operation for both causes.
    if (cancelled) throw CancellationError();
    if (timedOut) throw TransportError("The request timed out.", QNetworkReply::TimeoutError);
    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status alone is not enough: if the connection drops partway through a 200 answer, the
    // status is valid but the body is cut short, so this fails. A 404 passes as an ordinary
    // answer.
    if (status.isValid() && !isConnectionFailure(error)) {
        HTTPResponse response;
        response.status = status.toInt();
        response.url = raw->url();
        for (const auto& [name, value] : raw->rawHeaderPairs()) response.headers.emplace_back(name, value);
        response.body = raw->readAll();
        co_return response;
    }
    if (error != QNetworkReply::NoError) throw TransportError(describe(*raw), error);
    throw APIError::invalidResponse("not HTTP");
}

}  // namespace pavlune
