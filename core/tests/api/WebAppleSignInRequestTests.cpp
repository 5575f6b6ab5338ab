#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QProcess>
#include <nlohmann/json.hpp>

#include "PavluneConstants.h"
#include "api/WebAppleSignInRequest.h"

using namespace pavlune;

namespace {

// What Python makes of its arguments with `code`, as its standard output.
std::string python(const std::string& code, const QStringList& arguments) {
    QProcess process;
    process.start("/usr/bin/python3", QStringList{"-c", QString::fromStdString(code)} + arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().trimmed().toStdString();
}

WebAppleSignInRequest makeRequest() {
    return WebAppleSignInRequest::make(PavluneConstants::appleServicesID,
                                       QUrl(QString::fromStdString(PavluneConstants::appleSignInRedirectURI())),
                                       QUrl(QString::fromStdString(PavluneConstants::appleAuthorizeURL())));
}

bool isBase64URL(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

}  // namespace

TEST(WebAppleSignInRequest, FreshRandomValuesAndTheNonceOfTheSecret) {
    const WebAppleSignInRequest first = makeRequest();
    const WebAppleSignInRequest second = makeRequest();
    for (const WebAppleSignInRequest* request : {&first, &second}) {
        EXPECT_EQ(request->state.size(), 32u);
        EXPECT_EQ(request->secret.size(), 43u);
        EXPECT_TRUE(isBase64URL(request->state)) << request->state;
        EXPECT_TRUE(isBase64URL(request->secret)) << request->secret;
        const std::string nonce = WebAppleSignInRequest::nonce(request->secret);
        EXPECT_EQ(nonce.size(), 43u);
        // The nonce of the text of the secret, as another implementation computes it.
        EXPECT_EQ(nonce, python("import base64, hashlib, sys\n"
                                "print(base64.urlsafe_b64encode(hashlib.sha256(sys.argv[1].encode()).digest())"
                                ".decode().rstrip('='))",
                                {QString::fromStdString(request->secret)}));
    }
    EXPECT_NE(first.state, second.state);
    EXPECT_NE(first.secret, second.secret);
    EXPECT_NE(WebAppleSignInRequest::nonce(first.secret), WebAppleSignInRequest::nonce(second.secret));
}

TEST(WebAppleSignInRequest, AuthorizationURLCarriesExactlySixItemsInOrder) {
    const WebAppleSignInRequest request = makeRequest();
    const std::string url = request.authorizationURL.toString(QUrl::FullyEncoded).toStdString();
    EXPECT_EQ(url.rfind(PavluneConstants::appleAuthorizeURL() + "?", 0), 0u) << url;
    EXPECT_NE(url.find("response_type=code%20id_token"), std::string::npos) << url;

    const std::string parsed =
        python("import json, sys, urllib.parse\n"
               "print(json.dumps(urllib.parse.parse_qsl(urllib.parse.urlsplit(sys.argv[1]).query,"
               " keep_blank_values=True, strict_parsing=True)))",
               {QString::fromStdString(url)});
    const std::string expected = nlohmann::json::array({
                                                           {"client_id", PavluneConstants::appleServicesID},
                                                           {"redirect_uri", PavluneConstants::appleSignInRedirectURI()},
                                                           {"response_type", "code id_token"},
                                                           {"response_mode", "form_post"},
                                                           {"state", request.state},
                                                           {"nonce", WebAppleSignInRequest::nonce(request.secret)},
                                                       })
                                     .dump(-1);
    EXPECT_EQ(nlohmann::json::parse(parsed), nlohmann::json::parse(expected)) << url;

    // Whatever query the authorisation address had is replaced.
    const WebAppleSignInRequest replaced =
        WebAppleSignInRequest::make("id", QUrl("https://auth.example/redirect"), QUrl("https://auth.example/a?old=1"));
    EXPECT_FALSE(replaced.authorizationURL.query().contains("old"));
}

TEST(WebAppleSignInRequest, CallbackTable) {
    WebAppleSignInRequest request = makeRequest();
    request.state = "s0123456789abcdefghijklmnopqrstu";
    const std::string state = request.state;
    std::string lastChanged = state;
    lastChanged.back() = 'v';
    using Outcome = std::variant<std::string, WebAppleSignInError>;
    struct Case {
        std::string url;
        Outcome outcome;
    };
    const std::vector<Case> cases{
        {"pavlune://callback?state=" + state + "&t=token-1", std::string("token-1")},
        {"PAVLUNE://callback?state=" + state + "&t=token-1", std::string("token-1")},
        {"pavlune://callback?t=first&state=" + state + "&t=second", std::string("first")},
        {"pavlune://callback?state=" + state + "&t=a%2Bb%20c", std::string("a+b c")},
        {"pavlune-printer://callback?state=" + state + "&t=token-1", WebAppleSignInError::invalidCallback()},
        {"https://callback?state=" + state + "&t=token-1", WebAppleSignInError::invalidCallback()},
        {"pavlune://callback", WebAppleSignInError::invalidCallback()},
        {"pavlune://callback?state=" + state, WebAppleSignInError::invalidCallback()},
        {"pavlune://callback?state=" + state + "&t=", WebAppleSignInError::invalidCallback()},
        {"pavlune://callback?state=" + state + "&t", WebAppleSignInError::invalidCallback()},
        {"pavlune://callback?state=" + lastChanged + "&t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?state=" + state + "x&t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?state&t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?state=&t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?state=" + lastChanged + "&error=access_denied", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?error=invalid_request&t=token-1", WebAppleSignInError::stateMismatch()},
        {"pavlune://callback?state=" + state + "&error=access_denied&t=token-1", WebAppleSignInError::canceled()},
        {"pavlune://callback?state=" + state + "&error=server_error&t=token-1",
         WebAppleSignInError::server("server_error")},
        {"pavlune://callback?state=" + state + "&error=", WebAppleSignInError::server("")},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromStdString(c.url));
        // This attempt's callback by its scheme and state alone: whatever else is wrong with it
        // ends this sign-in; any other callback is somebody else's and leaves it waiting.
        const auto* failure = std::get_if<WebAppleSignInError>(&c.outcome);
        const bool ours = url.scheme().toLower() == QLatin1String("pavlune") && url.hasQuery() &&
                          !(failure && *failure == WebAppleSignInError::stateMismatch());
        EXPECT_EQ(request.isCallbackFor(url), ours) << c.url;
        if (const auto* token = std::get_if<std::string>(&c.outcome)) {
            EXPECT_EQ(request.intermediateToken(url), *token) << c.url;
            continue;
        }
        try {
            const std::string token = request.intermediateToken(url);
            ADD_FAILURE() << c.url << " gave the token " << token;
        } catch (const WebAppleSignInError& error) {
            EXPECT_EQ(error, std::get<WebAppleSignInError>(c.outcome)) << c.url;
        }
    }
}

TEST(WebAppleSignInError, TextsDependOnlyOnTheCase) {
    EXPECT_EQ(WebAppleSignInError::server("a"), WebAppleSignInError::server("a"));
    EXPECT_NE(WebAppleSignInError::server("a"), WebAppleSignInError::server("b"));
    EXPECT_NE(WebAppleSignInError::canceled(), WebAppleSignInError::invalidCallback());
    EXPECT_EQ(WebAppleSignInError::server("secret-detail").errorDescription(),
              WebAppleSignInError::server("").errorDescription());
    // The key's line breaks are not shown; the payload never is.
    const std::string text = WebAppleSignInError::server("secret-detail").errorDescription();
    EXPECT_EQ(text.find("secret-detail"), std::string::npos);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(WebAppleSignInError::canceled().typeName(), "core.WebAppleSignInError");
    EXPECT_EQ(WebAppleSignInError::invalidCallback().code(), 3);
    std::set<std::string> texts;
    for (const auto& error : {WebAppleSignInError::server("x"), WebAppleSignInError::canceled(),
                              WebAppleSignInError::stateMismatch(), WebAppleSignInError::invalidCallback()})
        texts.insert(error.errorDescription());
    EXPECT_EQ(texts.size(), 4u);
}
