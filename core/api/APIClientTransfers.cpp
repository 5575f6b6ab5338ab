// File transfers: the service names a presigned storage URL, and the bytes go straight to the
// storage host. Storage requests carry nothing of the client's own (no bearer token, no client
// version, no content type), and a storage redirection is a failure, never followed.
#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "documents/FileIDCodec.h"
#include "Json.h"
#include "TrimBlanks.h"

namespace pavlune {

namespace {

constexpr qsizetype storageMessageBytes = 512;

bool isSuccess(int status) { return status >= 200 && status <= 299; }
bool isThrottled(int status) { return status == 429 || status == 503; }

// The value of "presigned_url" in a JSON object body.
std::optional<std::string> presignedURLInBody(const QByteArray& body) {
    try {
        const Json object = json::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                        json::TopLevel::object);
        const auto it = object.find("presigned_url");
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    } catch (const std::exception&) {
        // Not JSON: no URL here.
    }
    return std::nullopt;
}

// The storage host's own words: the start of its body, when that start is UTF-8.
std::optional<std::string> storageMessage(const QByteArray& body) {
    const QByteArray start = body.left(storageMessageBytes);
    if (!start.isValidUtf8()) return std::nullopt;
    return start.toStdString();
}

// Spaces and tabs at both ends removed.
std::string trimBlanks(const QByteArray& value) {
    return std::string(trimSpacesAndTabs(std::string_view(value.constData(), static_cast<std::size_t>(value.size()))));
}

// The scheme as the text writes it, when it names one ("HTTPS" stays "HTTPS").
std::optional<QString> writtenScheme(const QString& text) {
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) return std::nullopt;
    const QString scheme = text.left(colon);
    for (const QChar c : scheme)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != '+' && c != '-' && c != '.') return std::nullopt;
    return scheme;
}

}  // namespace

QUrl APIClient::validateTransferURL(QUrl url) {
    if (url.scheme() != QLatin1String("https")) throw APIError::invalidResponse("transfer URL must be https");
    return url;
}

QUrl APIClient::presignedURL(const HTTPResponse& answer, const QUrl& requestURL) {
    if (answer.status >= 300 && answer.status <= 399) {
        const std::optional<QByteArray> location = answer.header("Location");
        if (location && !location->trimmed().isEmpty()) {
            const QString text = QString::fromUtf8(*location);
            const QUrl reference(text, QUrl::StrictMode);
            if (reference.isValid()) {
                // The scheme compares as written; QUrl would lower-case it.
                if (const auto scheme = writtenScheme(text); scheme && *scheme != QLatin1String("https"))
                    throw APIError::invalidResponse("transfer URL must be https");
                const QUrl& base = answer.url.isEmpty() ? requestURL : answer.url;
                return validateTransferURL(base.resolved(reference));
            }
        }
    }
    // A redirection without a usable Location, or another answer: the body may name the URL.
    if (const auto body = presignedURLInBody(answer.body)) {
        const QString text = QString::fromStdString(*body);
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) {
            if (writtenScheme(text) != QStringLiteral("https"))
                throw APIError::invalidResponse("transfer URL must be https");
            return validateTransferURL(url);
        }
    }
    throw APIError::invalidResponse("presigned_url missing");
}

QCoro::Task<std::string> APIClient::uploadDocumentFile(std::string documentID, std::string fileID,
                                                       std::filesystem::path file, CancellationToken cancel) {
    requireIdentifier(fileID);
    const std::string path = documentPath(documentID) + "/" + escape(fileID);
    const HTTPResponse presign = co_await authorized("PUT", path, {}, std::nullopt, std::nullopt, cancel);

    HTTPRequest request;
    request.method = "PUT";
    request.url = presignedURL(presign, endpointURL(path));
    // Straight to the transport: its failures reach the caller as they are, unlogged.
    const HTTPResponse response = co_await transport_->upload(std::move(request), std::move(file), std::move(cancel));

    if (isSuccess(response.status)) {
        const std::string version = trimBlanks(response.header("x-amz-version-id").value_or(QByteArray()));
        if (!version.empty()) co_return version;
        log_.write("api.log", "S3 PUT succeeded without x-amz-version-id file=" + fileID);
        throw APIError::invalidResponse("x-amz-version-id missing");
    }
    if (isThrottled(response.status)) throw APIError::throttled();
    log_.write("api.log", "S3 PUT failed status=" + std::to_string(response.status) + " file=" + fileID);
    throw APIError::http(response.status, storageMessage(response.body));
}

QCoro::Task<DownloadedFile> APIClient::downloadDocumentFile(std::string documentID, std::string path,
                                                            std::optional<std::string> versionID,
                                                            std::filesystem::path destination,
                                                            CancellationToken cancel) {
    const std::string fileID = FileIDCodec::encode(path);
    requireIdentifier(fileID);
    const std::string target = documentPath(documentID) + "/" + escape(fileID);

    std::optional<HTTPResponse> presign;
    try {
        QueryItems query;
        if (versionID) query.emplace_back("version_id", *versionID);
        presign = co_await authorized("GET", target, std::move(query), std::nullopt, std::nullopt, cancel);
    } catch (const APIError& error) {
        if (!versionID || error.statusCode() != 400) throw;
    }
    if (!presign) {
        // The stored version is unknown to the service (gone, or never kept): the newest one.
        log_.write("api.log", "version_id was rejected; falling back to the latest version file=" + path);
        presign = co_await authorized("GET", target, {}, std::nullopt, std::nullopt, cancel);
    }

    HTTPRequest request;
    request.url = presignedURL(*presign, endpointURL(target));
    HTTPDownload answer =
        co_await sendDownload(std::move(request), "GET S3 " + path, std::move(destination), std::move(cancel));

    if (isSuccess(answer.response.status)) {
        if (!answer.file) throw APIError::invalidResponse("downloaded file missing");
        co_return std::move(*answer.file);
    }
    if (isThrottled(answer.response.status)) throw APIError::throttled();
    log_.write("api.log", "S3 GET failed status=" + std::to_string(answer.response.status) + " file=" + path);
    throw APIError::http(answer.response.status, std::nullopt);
}

}  // namespace pavlune
