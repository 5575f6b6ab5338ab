#pragma once

// Starts the stand-in of the document service (tests/fake_service) for one test: a certificate
// authority and a server certificate made for the run, HTTPS on 127.0.0.1 (and 127.0.0.2 as a
// second host), answers scripted by the test, every request recorded. Storage answers keep their
// objects in `folder()`/storage.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "api/HTTPTransport.h"
#include "TestFolder.h"

class QProcess;

namespace testing_support {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string host;    // the listener's address
    pavlune::HTTPHeaders headers;
    QByteArray body;  // empty when the body was over 1 MiB
    std::uint64_t bodyLength = 0;
    std::string bodySha256;  // lower-case hexadecimal

    std::optional<std::string> header(const std::string& name) const;
};

class FakeService {
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // https://127.0.0.1:<port>/
    QUrl baseURL() const;
    // https://127.0.0.2:<port><path>: another host of the same service.
    QUrl otherHostURL(const std::string& path) const;
    // The authority that signed the service's certificate.
    const QList<QSslCertificate>& authority() const { return authority_; }

    // Replaces the script: {"routes": [...]} (see fake_service.py).
    void setRoutes(const nlohmann::json& routes);
    std::vector<RecordedRequest> requests() const;

    const std::filesystem::path& folder() const { return folder_.path(); }

    // Held answers ("hold": name): lets `count` more of that name go on (in arrival order), or
    // all of them, now and later.
    void release(const std::string& name, int count = 1);
    void releaseAll(const std::string& name);
    // Answers of that name held now, and those whose client went away while held.
    int held(const std::string& name) const;
    int abandoned(const std::string& name) const;

    // The file a storage answer keeps the object of `path` in (path as sent, without the query).
    std::filesystem::path objectFile(const std::string& path) const;

private:
    TestFolder folder_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    int extraPort_ = 0;
    QList<QSslCertificate> authority_;
};

}  // namespace testing_support
