#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QList>
#include <QSslCertificate>

#include "api/HTTPTransport.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace pavlune {

// The application's HTTP back end on QNetworkAccessManager. Redirects are not followed (a 3xx
// answer reaches the caller), no cookie is stored or sent, nothing is cached, and TLS
// certificates are always verified. Lives on the main thread and must outlive its requests.
class NetworkTransport final : public HTTPTransport {
public:
    struct Options {
        // A request fails when no byte moves either way for this long.
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
        // A request fails when it takes longer than this in all.
        std::chrono::milliseconds resourceTimeout = std::chrono::hours(24 * 7);
        // Certificate authorities trusted besides the system's (a test's own authority).
        QList<QSslCertificate> extraCACertificates;
        // Answers held in memory (every `data` and `upload` answer, and a download's answer
        // that is not 2xx) larger than this fail with APIError (invalidResponse "answer too large").
        std::uint64_t maxBodyBytes = 64ULL * 1024 * 1024;
    };

    NetworkTransport();
    explicit NetworkTransport(Options options);
    ~NetworkTransport() override;

    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken cancel = {}) override;
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, std::filesystem::path file,
                                     CancellationToken cancel = {}) override;
    // Streams a 2xx body to disk as it arrives: memory stays bounded whatever the file's size.
    QCoro::Task<HTTPDownload> download(HTTPRequest request, std::filesystem::path destination, std::uint64_t maxBytes,
                                       CancellationToken cancel = {}) override;

private:
    struct FileTarget {
        std::filesystem::path destination;
        std::uint64_t maxBytes = 0;
    };

    QCoro::Task<HTTPDownload> exchange(HTTPRequest request, std::unique_ptr<class QIODevice> bodyDevice,
                                       std::optional<FileTarget> target, CancellationToken cancel);

    // Qt opens at most six connections to one host per manager; two let the uploader's eight
    // transfers run at once. Each request goes to the manager with fewer requests in flight.
    struct Manager {
        std::unique_ptr<QNetworkAccessManager> manager;
        std::size_t inFlight = 0;
    };
    static constexpr std::size_t managerCount = 2;

    Options options_;
    std::array<Manager, managerCount> managers_;
};

}  // namespace pavlune
