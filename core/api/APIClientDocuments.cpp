// The documents on the service: the list, one document, the favourites, the property JSON,
// deletion and the change notice.
#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "documents/DocumentListing.h"

namespace pavlune {

namespace {

// Each call makes one request through authorized() and then parses the body, hands it back raw or
// ignores it. Nothing is caught here, so refusals and parse failures travel to the caller. The
// view made by bodyText() borrows the bytes of the QByteArray without copying, so the response
// must stay alive in a local until parsing is done.
std::string_view bodyText(const QByteArray& body) {
    return std::string_view(body.constData(), static_cast<std::size_t>(body.size()));
}

}  // namespace

QCoro::Task<std::vector<DocumentSummary>> APIClient::documentList(CancellationToken cancel) {
    const HTTPResponse response =
        co_await authorized("GET", "documents", {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return DocumentListing::parse(bodyText(response.body));
}

QCoro::Task<ServerDocument> APIClient::document(std::string id, CancellationToken cancel) {
    const HTTPResponse response =
        co_await authorized("GET", documentPath(id), {}, std::nullopt, std::nullopt, std::move(cancel));
    // The id is moved only now because documentPath(id) needed it for the request.
    co_return ServerDocument::parse(bodyText(response.body), std::move(id));
}

QCoro::Task<FavoriteTree> APIClient::favorites(CancellationToken cancel) {
    const HTTPResponse response =
        co_await authorized("GET", "documents/favorite", {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return FavoriteTree::parse(bodyText(response.body));
}

// Sends the same GET as document() but returns the bytes unparsed, so malformed JSON goes
// unnoticed here.
QCoro::Task<QByteArray> APIClient::documentProperty(std::string documentID, CancellationToken cancel) {
    // Not const, so that the body can be moved out below instead of copied.
    HTTPResponse response =
        co_await authorized("GET", documentPath(documentID), {}, std::nullopt, std::nullopt, std::move(cancel));
    co_return std::move(response.body);
}

QCoro::Task<> APIClient::deleteDocument(std::string documentID, CancellationToken cancel) {
    co_await authorized("DELETE", documentPath(documentID), {}, std::nullopt, std::nullopt, std::move(cancel));
}

// The text is sent as given, with no check that it is JSON.
QCoro::Task<> APIClient::putDocumentProperty(std::string documentID, std::string propertyJSON,
                                             CancellationToken cancel) {
    co_await authorized("PUT", documentPath(documentID), {}, QByteArray::fromStdString(propertyJSON),
                        std::string("application/json"), std::move(cancel));
}

QCoro::Task<> APIClient::pushDocumentChange(CancellationToken cancel) {
    QueryItems query{{"type", "document_change"}};
    co_await authorized("PUT", "push", std::move(query), std::nullopt, std::nullopt, std::move(cancel));
}

}  // namespace pavlune
