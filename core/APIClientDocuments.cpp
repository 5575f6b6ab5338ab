// The documents on the service: their property JSON, deletion and the change notice.
#include "APIClient.h"

namespace pavlune {

// The ID and token are taken by value, so they live in the coroutine's frame while the exchange is
// awaited. The body is handed back as received, without being parsed.
QCoro::Task<QByteArray> APIClient::documentProperty(std::string documentID, CancellationToken cancel) {
    HTTPResponse response =
        co_await authorized("GET", documentPath(documentID), {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return std::move(response.body);
}

QCoro::Task<> APIClient::deleteDocument(std::string documentID, CancellationToken cancel) {
    // The response is dropped, so a caller learns only that the call completed or that it threw.
    co_await authorized("DELETE", documentPath(documentID), {}, std::nullopt, std::nullopt, std::move(cancel));
}

QCoro::Task<> APIClient::putDocumentProperty(std::string documentID, std::string propertyJSON,
                                             CancellationToken cancel) {
    co_await authorized("PUT", documentPath(documentID), {}, QByteArray::fromStdString(propertyJSON),
                        std::string("application/json"), std::move(cancel));
}

QCoro::Task<> APIClient::pushDocumentChange(CancellationToken cancel) {
    QueryItems query{{"type", "document_change"}};
    // No body is given here, yet NetworkTransport sends a PUT with an empty one rather than with
    // none.
    co_await authorized("PUT", "push", std::move(query), std::nullopt, std::nullopt, std::move(cancel));
}

}  // namespace pavlune
