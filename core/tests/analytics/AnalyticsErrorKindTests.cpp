#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QNetworkReply>

#include "api/APIError.h"
#include "Error.h"
#include "api/HTTPTransport.h"
#include "analytics/AnalyticsErrorKind.h"
#include "analytics/AnalyticsEvent.h"

using namespace pavlune;
using AnalyticsErrorKind::Classification;
using AnalyticsErrorKind::classify;

namespace {

namespace nested::deeper {
struct PlainFailure : std::runtime_error {
    PlainFailure() : std::runtime_error("plain") {}
};
}  // namespace nested::deeper

TransportError transport(QNetworkReply::NetworkError code) { return TransportError("failed", code); }

TEST(AnalyticsErrorKind, ClassificationTable) {
    struct Case {
        std::function<Classification()> classifyIt;
        Classification expected;
    };
    const std::nullopt_t none = std::nullopt;
    const std::vector<Case> cases = {
        {[] { return classify(APIError::http(503, "busy"), false); }, {"offline", none, none}},
        {[] { return classify(std::runtime_error("x"), false); }, {"offline", none, none}},
        {[] { return classify(APIError::http(404, std::nullopt), true); }, {"http", 404, none}},
        {[] { return classify(APIError::invalidResponse("no id"), true); }, {"unknown", none, "invalidResponse"}},
        {[] { return classify(APIError::transport("reset"), true); }, {"network", none, none}},
        {[] { return classify(APIError::reauthenticationRequired(), true); }, {"http", 401, none}},
        {[] { return classify(APIError::throttled(), true); }, {"http", 429, none}},
        {[] { return classify(transport(QNetworkReply::TimeoutError), true); }, {"stalled", none, none}},
        {[] { return classify(transport(QNetworkReply::TemporaryNetworkFailureError), true); },
         {"offline", none, none}},
        {[] { return classify(transport(QNetworkReply::NetworkSessionFailedError), true); },
         {"offline", none, none}},
        {[] { return classify(transport(QNetworkReply::ConnectionRefusedError), true); }, {"network", none, none}},
        {[] { return classify(transport(QNetworkReply::SslHandshakeFailedError), true); },
         {"network", none, none}},
        {[] { return classify(transport(QNetworkReply::OperationCanceledError), true); },
         {"network", none, none}},
        // Same code, other domain: not a network failure.
        {[] { return classify(Error("core.Other", "d", "NSPOSIXErrorDomain", QNetworkReply::TimeoutError), true); },
         {"unknown", none, "Other"}},
        {[] { return classify(SystemError(2), true); }, {"unknown", none, "SystemError"}},
        {[] { return classify(nested::deeper::PlainFailure(), true); }, {"unknown", none, "PlainFailure"}},
        {[] { return classify(std::runtime_error("x"), true); }, {"unknown", none, "runtime_error"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Classification got = cases[i].classifyIt();
        EXPECT_EQ(got.kind, cases[i].expected.kind) << "case " << i;
        EXPECT_EQ(got.status, cases[i].expected.status) << "case " << i;
        EXPECT_EQ(got.name, cases[i].expected.name) << "case " << i;
    }
}

TEST(AnalyticsErrorKind, AppErrorCarriesTheClassification) {
    const AnalyticsEvent throttled =
        AnalyticsEvent::appError(AnalyticsErrorContext::download, APIError::throttled(), true);
    EXPECT_EQ(throttled.name(), "app_error");
    EXPECT_EQ(throttled.parameters(), (AnalyticsEvent::Parameters{{"error_context", "download"},
                                                                 {"is_online", "true"},
                                                                 {"error_kind", "http"},
                                                                 {"error_status", "429"}}));
    const AnalyticsEvent offline =
        AnalyticsEvent::appError(AnalyticsErrorContext::deleteDocument, APIError::http(500, std::nullopt), false);
    EXPECT_EQ(offline.parameters(), (AnalyticsEvent::Parameters{
                                        {"error_context", "delete"}, {"is_online", "false"}, {"error_kind", "offline"}}));
    const AnalyticsEvent unknown =
        AnalyticsEvent::appError(AnalyticsErrorContext::rename, APIError::invalidResponse("x"), true);
    EXPECT_EQ(unknown.parameters().at("error_name"), "invalidResponse");
    EXPECT_EQ(unknown.parameters().count("error_status"), 0u);
}

}  // namespace
