#pragma once

// Helpers of the client tests: tokens with chosen claims, a scripted transport, the log's text,
// and access to the client's internal requests (which later endpoint code calls).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QUuid>

#include "api/APIClient.h"
#include "DiagnosticLog.h"
#include "FakeService.h"
#include "Gate.h"
#include "api/HTTPTransport.h"
#include "Json.h"
#include "api/NetworkTransport.h"

namespace pavlune {

struct APIClientTestAccess {
    static QCoro::Task<HTTPResponse> authorized(APIClient& client, std::string method, std::string path,
                                                APIClient::QueryItems query = {}, CancellationToken cancel = {}) {
        return client.authorized(std::move(method), std::move(path), std::move(query), std::nullopt, std::nullopt,
                                 std::move(cancel));
    }
    static QCoro::Task<HTTPResponse> send(APIClient& client, HTTPRequest request, std::string label) {
        return client.send(std::move(request), std::move(label));
    }
    template <typename Record>
    static Record decode(APIClient& client, const QByteArray& body) {
        return client.decode<Record>(body);
    }
};

}  // namespace pavlune

namespace testing_support {

// A text no other test run uses, beginning with `prefix`: a secret a log must not show.
inline std::string unique(const std::string& prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// A client with the real transport against the stand-in service.
inline std::unique_ptr<pavlune::APIClient> serviceClient(const FakeService& service,
                                                         std::shared_ptr<pavlune::TokenStoring> store,
                                                         pavlune::DiagnosticLog& log,
                                                         std::chrono::milliseconds requestTimeout) {
    pavlune::NetworkTransport::Options options;
    options.extraCACertificates = service.authority();
    options.requestTimeout = requestTimeout;
    return std::make_unique<pavlune::APIClient>(service.baseURL(), std::make_shared<pavlune::NetworkTransport>(options),
                                                std::move(store), log);
}

// A JSON web token with the given claims (unsigned: the client never checks signatures).
inline std::string makeJWTWithClaims(const pavlune::Json& claims) {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return part(R"({"alg":"none"})") + "." + part(claims.dump()) + ".sig";
}

inline std::string makeJWT(const std::string& subject, std::optional<std::int64_t> exp = std::nullopt,
                           const std::string& nonce = "") {
    pavlune::Json claims{{"sub", subject}, {"n", nonce}};
    if (exp) claims["exp"] = *exp;
    return makeJWTWithClaims(claims);
}

// A signed-in user of the stand-in service.
inline const pavlune::AuthTokens signedIn{makeJWT("account-a"), "refresh-a", std::nullopt, std::nullopt};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every log file's text in a folder, joined.
inline std::string allLogText(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file()) text += readFile(entry.path());
    return text;
}

inline pavlune::HTTPResponse respond(int status, const std::string& body = {}) {
    pavlune::HTTPResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(body);
    return response;
}

inline pavlune::HTTPResponse tokenPairResponse(const std::string& access, const std::string& refresh) {
    return respond(200, pavlune::Json{{"access_token", access}, {"refresh_token", refresh}}.dump());
}

// A transport whose answers come from a handler coroutine; it keeps every request it was given.
class ScriptedTransport final : public pavlune::HTTPTransport {
public:
    using Handler = std::function<QCoro::Task<pavlune::HTTPResponse>(const pavlune::HTTPRequest&)>;

    explicit ScriptedTransport(Handler handler) : handler_(std::move(handler)) {}

    QCoro::Task<pavlune::HTTPResponse> data(pavlune::HTTPRequest request, pavlune::CancellationToken) override {
        requests.push_back(request);
        co_return co_await handler_(request);
    }
    QCoro::Task<pavlune::HTTPResponse> upload(pavlune::HTTPRequest request, std::filesystem::path file,
                                              pavlune::CancellationToken cancel) override {
        uploadedFiles.push_back(file);
        co_return co_await data(std::move(request), std::move(cancel));
    }

    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& request : requests)
            if (request.url.path().toStdString() == path) ++n;
        return n;
    }

    // "METHOD /path" of every request, the path as sent (percent-encoded), without the query.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& request : requests)
            lines.push_back(request.method.toStdString() + " " + request.url.path(QUrl::FullyEncoded).toStdString());
        return lines;
    }

    std::vector<pavlune::HTTPRequest> requests;
    std::vector<std::filesystem::path> uploadedFiles;

private:
    Handler handler_;
};

// A service answering from a table keyed by "METHOD /path" (the path as sent, without the
// query): each key's answers are given in turn, the last repeating. Anything else gets 404.
using AnswerTable = std::map<std::string, std::vector<pavlune::HTTPResponse>>;

inline ScriptedTransport::Handler answerFrom(AnswerTable table) {
    struct State {
        AnswerTable table;
        std::map<std::string, std::size_t> used;
    };
    auto state = std::make_shared<State>(State{std::move(table), {}});
    return [state](const pavlune::HTTPRequest& request) -> QCoro::Task<pavlune::HTTPResponse> {
        const std::string key =
            request.method.toStdString() + " " + request.url.path(QUrl::FullyEncoded).toStdString();
        const auto it = state->table.find(key);
        if (it == state->table.end() || it->second.empty()) co_return respond(404, R"({"error":"no route"})");
        std::size_t& used = state->used[key];
        co_return it->second[std::min(used++, it->second.size() - 1)];
    };
}

inline pavlune::HTTPResponse withHeader(pavlune::HTTPResponse response, const char* name, const std::string& value) {
    response.headers.emplace_back(name, QByteArray::fromStdString(value));
    return response;
}

inline std::string bearer(const pavlune::HTTPRequest& request) {
    const auto value = request.header("Authorization");
    return value ? value->toStdString().substr(7) : std::string();
}

}  // namespace testing_support
