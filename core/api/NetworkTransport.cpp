#include "api/NetworkTransport.h"

#include <coroutine>
#include <exception>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "api/APIError.h"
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

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Waits for a reply's finished signal; the waiting coroutine resumes from the event loop, so
// an abort inside a timer or a cancellation callback never runs it there.
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply* reply) : reply_(reply) {}
    bool await_ready() const { return reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> coroutine) {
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
    if (code >= 101 && code <= 199) return error != QNetworkReply::ProxyAuthenticationRequiredError;
    return error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Qt's text, with the request's query (which may carry signatures) taken out of any URL in it.
std::string describe(const QNetworkReply& reply) {
    QString text = reply.errorString();
    const QUrl& url = reply.url();
    const QString plain = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty()) text.replace(form, plain);
    return text.toStdString();
}

// Why an exchange was ended from this side.
enum class Abort { none, cancelled, timedOut, answerTooLarge, fileTooLarge, disk };

// Qt's own buffer of a reply's body; the rest waits in the socket until it is taken.
constexpr qint64 readBufferBytes = 512 * 1024;
constexpr qint64 readChunkBytes = 64 * 1024;

bool sendsBody(const QByteArray& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

NetworkTransport::NetworkTransport() : NetworkTransport(Options{}) {}

NetworkTransport::NetworkTransport(Options options)
    : options_(std::move(options)) {
    for (Manager& slot : managers_) {
        slot.manager = std::make_unique<QNetworkAccessManager>();
        slot.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        slot.manager->setCookieJar(new DiscardingCookieJar);  // owned by the manager
        slot.manager->setCache(nullptr);
    }
}

NetworkTransport::~NetworkTransport() = default;

QCoro::Task<HTTPResponse> NetworkTransport::data(HTTPRequest request, CancellationToken cancel) {
    HTTPDownload answer = co_await exchange(std::move(request), nullptr, std::nullopt, std::move(cancel));
    co_return std::move(answer.response);
}

QCoro::Task<HTTPResponse> NetworkTransport::upload(HTTPRequest request, std::filesystem::path file,
                                                   CancellationToken cancel) {
    auto device = std::make_unique<QFile>(QString::fromStdString(file.string()));
    if (!device->open(QIODevice::ReadOnly))
        throw TransportError("The file to upload could not be read: " + device->errorString().toStdString(), -1);
    HTTPDownload answer = co_await exchange(std::move(request), std::move(device), std::nullopt, std::move(cancel));
    co_return std::move(answer.response);
}

QCoro::Task<HTTPDownload> NetworkTransport::download(HTTPRequest request, std::filesystem::path destination,
                                                     std::uint64_t maxBytes, CancellationToken cancel) {
    // Named first: g++ 12 destroys twice an aggregate temporary handed to a coroutine in co_await.
    std::optional<FileTarget> target = FileTarget{std::move(destination), maxBytes};
    co_return co_await exchange(std::move(request), nullptr, std::move(target), std::move(cancel));
}

QCoro::Task<HTTPDownload> NetworkTransport::exchange(HTTPRequest request, std::unique_ptr<QIODevice> bodyDevice,
                                                     std::optional<FileTarget> target, CancellationToken cancel) {
    cancel.throwIfCancelled();
    const QString scheme = request.url.scheme().toLower();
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
    if (!options_.extraCACertificates.isEmpty()) tls.addCaCertificates(options_.extraCACertificates);
    wire.setSslConfiguration(tls);

    Manager* slot = &managers_[0];
    for (Manager& candidate : managers_)
        if (candidate.inFlight < slot->inFlight) slot = &candidate;
    QNetworkAccessManager* const manager = slot->manager.get();
    ++slot->inFlight;
    const std::unique_ptr<std::size_t, void (*)(std::size_t*)> inFlight(&slot->inFlight, [](std::size_t* n) { --*n; });

    QNetworkReply* raw;
    if (bodyDevice) {
        if (!wire.header(QNetworkRequest::ContentLengthHeader).isValid())
            wire.setHeader(QNetworkRequest::ContentLengthHeader, bodyDevice->size());
        raw = manager->sendCustomRequest(wire, request.method, bodyDevice.get());
        bodyDevice.release()->setParent(raw);  // read until the reply ends
    } else if (request.body || sendsBody(request.method)) {
        raw = manager->sendCustomRequest(wire, request.method, request.body.value_or(QByteArray()));
    } else {
        raw = manager->sendCustomRequest(wire, request.method);
    }
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);
    // The body is taken as it arrives, so Qt never holds more than this of it.
    raw->setReadBufferSize(readBufferBytes);

    // Every connection below ends with this frame's `context`, before the reply itself goes.
    QObject context;
    Abort abort = Abort::none;
    std::exception_ptr diskError;
    const auto stop = [raw, &abort](Abort reason) {
        if (raw->isFinished() || abort != Abort::none) return;
        abort = reason;
        raw->abort();
    };

    // The request time-out counts from the last byte that moved; the resource time-out from the start.
    QTimer idle;
    QTimer total;
    for (QTimer* timer : {&idle, &total}) {
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, &context, [&stop] { stop(Abort::timedOut); });
    }
    const auto progressed = [&idle, this] { idle.start(options_.requestTimeout); };
    QObject::connect(raw, &QNetworkReply::uploadProgress, &context, progressed);
    QObject::connect(raw, &QNetworkReply::downloadProgress, &context, progressed);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &context, progressed);
    idle.start(options_.requestTimeout);
    total.start(options_.resourceTimeout);

    // A 2xx answer to a download goes to its file; every other answer to memory. Each has its
    // limit, checked against the announced length first and then against what arrives.
    QByteArray memory;
    std::optional<DownloadedFile> file;
    const auto toFile = [raw, &target] {
        if (!target) return false;
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status <= 299;
    };
    const auto limit = [&] { return toFile() ? target->maxBytes : options_.maxBodyBytes; };
    const auto overLimit = [&] { return toFile() ? Abort::fileTooLarge : Abort::answerTooLarge; };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &context, [&] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toULongLong() > limit()) stop(overLimit());
    });
    const auto drain = [&] {
        try {
            while (abort == Abort::none && raw->bytesAvailable() > 0) {
                const QByteArray chunk = raw->read(readChunkBytes);
                const auto size = static_cast<std::uint64_t>(chunk.size());
                if (toFile()) {
                    if (!file) file = DownloadedFile::create(target->destination);
                    if (file->size() + size > target->maxBytes) return stop(Abort::fileTooLarge);
                    file->append(chunk.constData(), chunk.size());
                } else {
                    if (static_cast<std::uint64_t>(memory.size()) + size > options_.maxBodyBytes)
                        return stop(Abort::answerTooLarge);
                    memory.append(chunk);
                }
            }
        } catch (...) {
            // A file that cannot be created or written: the exchange ends with that failure.
            diskError = std::current_exception();
            stop(Abort::disk);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, &context, drain);
    CancellationRegistration registration = cancel.onCancel([&stop] { stop(Abort::cancelled); });

    co_await ReplyFinished(raw);
    registration.reset();
    idle.stop();
    total.stop();
    if (abort == Abort::none) drain();

    switch (abort) {
    case Abort::none: break;
    case Abort::cancelled: throw CancellationError();
    case Abort::timedOut: throw TransportError("The request timed out.", QNetworkReply::TimeoutError);
    case Abort::answerTooLarge: throw APIError::invalidResponse("answer too large");
    case Abort::fileTooLarge: throw APIError::invalidResponse("file too large");
    case Abort::disk: std::rethrow_exception(diskError);
    }
    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && !isConnectionFailure(error)) {
        HTTPDownload answer;
        answer.response.status = status.toInt();
        answer.response.url = raw->url();
        for (const auto& [name, value] : raw->rawHeaderPairs()) answer.response.headers.emplace_back(name, value);
        if (toFile()) {
            // A body that stops short of its announced length is no file; one that arrives
            // compressed is counted after decoding, so its length cannot be compared.
            const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
            const bool encoded = !raw->rawHeader("Content-Encoding").isEmpty() &&
                                 raw->rawHeader("Content-Encoding").compare("identity", Qt::CaseInsensitive) != 0;
            const std::uint64_t received = file ? file->size() : 0;
            if (announced.isValid() && !encoded && announced.toULongLong() != received)
                throw TransportError("The answer ended before its announced length.", QNetworkReply::UnknownContentError);
            if (!file) file = DownloadedFile::create(target->destination);  // an empty body
            answer.file = std::move(file);
        } else {
            answer.response.body = std::move(memory);
        }
        co_return answer;
    }
    if (error != QNetworkReply::NoError) throw TransportError(describe(*raw), error);
    throw APIError::invalidResponse("not HTTP");
}

}  // namespace pavlune
