#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/APIError.h"
#include "updates/AppVersion.h"
#include "FakeService.h"
#include "Json.h"
#include "api/NetworkTransport.h"
#include "RunTask.h"
#include "updates/UpdateChecker.h"

using namespace pavlune;
using namespace testing_support;

TEST(AppVersion, ReadsComparesAndWritesDottedNumbers) {
    struct Case {
        const char* text;
        std::optional<std::string> description;  // nothing: unreadable
    };
    const std::vector<Case> cases = {
        {" \t1.2 ", "1.2"},  {"01.2", "1.2"},       {"+1.-0", "1.0"},           {"1.0.10", "1.0.10"},
        {"1.-2", {}},        {"1..2", {}},          {"1.2-beta", {}},           {"", {}},
        {" ", {}},           {"1.", {}},            {".1", {}},                 {"1 .2", {}},
        {"v1", {}},          {"1.2\n", {}},         {"9223372036854775808", {}}, {"9223372036854775807", "9223372036854775807"},
    };
    for (const Case& c : cases) {
        const std::optional<AppVersion> version = AppVersion::parse(c.text);
        EXPECT_EQ(version.has_value(), c.description.has_value()) << '"' << c.text << '"';
        if (version && c.description) {
            EXPECT_EQ(version->description(), *c.description) << c.text;
        }
    }

    const auto v = [](const char* text) { return *AppVersion::parse(text); };
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_LT(v("1.9"), v("1.10"));
    EXPECT_GT(v("2"), v("1.99.99"));
    EXPECT_LT(v("1.0.9"), v("1.0.10"));
    EXPECT_FALSE(v("1.0") < v("1.0.0"));
}

// Only a readable minimum above a readable running version refuses it.
TEST(AppVersion, SupportedUnlessBelowAReadableMinimum) {
    struct Case {
        const char* current;
        std::optional<std::string_view> minimum;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.1", false}, {"1.0.0", "1.0", true},  {"1.0.0", std::nullopt, true}, {"1.0.0", "soon", true},
        {"dev", "9.0", true},      {"2.0", "1.99.99", true}, {"1.9", "1.10", false},       {"1.0.0", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppVersion::isSupported(c.current, c.minimum), c.supported)
            << c.current << " / " << c.minimum.value_or("none");
    }
}

TEST(UpdateChecker, ManifestTableAgainstTheService) {
    enum class Failure { none, http404, decoding };
    struct Case {
        std::string name;
        Json body;  // the manifest object; a string is sent as it stands
        std::string current = "1.0.9";
        std::optional<SystemVersion> system = {};
        std::optional<std::string> offered = {};  // the offer's version text
        std::optional<std::string> minimumVersion = {};
        Failure failure = Failure::none;
        int status = 200;
    };
    const std::string https = "https://example.invalid/Quoddle.zip";
    const auto manifest = [&](Json fields) {
        if (!fields.contains("downloadURL")) fields["downloadURL"] = https;
        return Json{{"Quoddle", fields}};
    };
    const SystemVersion macos13{13, 6, 1};
    const std::vector<Case> cases = {
        {"equal versions", manifest({{"version", "1.0"}}), "1.0.0"},
        {"newer", manifest({{"version", "1.0.10"}, {"minimumVersion", "0.9"}}), "1.0.9", {}, "1.0.10", "0.9"},
        {"older", manifest({{"version", "1.0.8"}}), "1.0.9"},
        {"leading zero", manifest({{"version", "01.2"}}), "1.1", {}, "1.2"},
        {"hyphen suffix", manifest({{"version", "1.1-beta"}})},
        {"two dots", manifest({{"version", "1..1"}})},
        {"running version unreadable", manifest({{"version", "2.0"}}), "dev"},
        {"minimum passed unchanged", manifest({{"version", "1.0"}, {"minimumVersion", " 01.0 "}}), "1.0", {}, {},
         " 01.0 "},
        {"plain http", manifest({{"version", "2.0"}, {"downloadURL", "http://example.invalid/Q.zip"}})},
        {"https in capitals", manifest({{"version", "2.0"}, {"downloadURL", "HTTPS://example.invalid/Q.zip"}}), "1.0.9",
         {}, "2.0"},
        {"no scheme", manifest({{"version", "2.0"}, {"downloadURL", "example.invalid/Q.zip"}})},
        {"system too old", manifest({{"version", "2.0"}, {"minimumSystemVersion", "14"}}), "1.0.9", macos13},
        {"system exactly", manifest({{"version", "2.0"}, {"minimumSystemVersion", "13.0"}}), "1.0.9",
         SystemVersion{13, 0, 0}, "2.0"},
        {"system requirement unreadable", manifest({{"version", "2.0"}, {"minimumSystemVersion", "Sonoma"}}), "1.0.9",
         macos13},
        // The application passes no system version: another system's requirement is not ours.
        {"no system version given", manifest({{"version", "2.0"}, {"minimumSystemVersion", "99.0"}}), "1.0.9", {},
         "2.0"},
        {"extra keys and nulls", manifest({{"version", "2.0"}, {"minimumVersion", nullptr}, {"other", 1}}), "1.0.9", {},
         "2.0"},
        {"not found", manifest({{"version", "2.0"}}), "1.0.9", {}, {}, {}, Failure::http404, 404},
        {"key in lower case", Json{{"quoddle", {{"version", "2.0"}, {"downloadURL", https}}}}, "1.0.9", {}, {}, {},
         Failure::decoding},
        {"not JSON", "<html>", "1.0.9", {}, {}, {}, Failure::decoding},
        {"version missing", manifest(Json::object()), "1.0.9", {}, {}, {}, Failure::decoding},
        {"version a number", manifest({{"version", 2}}), "1.0.9", {}, {}, {}, Failure::decoding},
        {"download URL missing", Json{{"Quoddle", {{"version", "2.0"}}}}, "1.0.9", {}, {}, {}, Failure::decoding},
        {"download URL not a URL", manifest({{"version", "2.0"}, {"downloadURL", "https://exa mple/"}}), "1.0.9", {}, {},
         {}, Failure::decoding},
        {"download URL empty", manifest({{"version", "2.0"}, {"downloadURL", ""}}), "1.0.9", {}, {}, {},
         Failure::decoding},
    };

    FakeService service;
    NetworkTransport::Options options;
    options.extraCACertificates = service.authority();
    const auto transport = std::make_shared<NetworkTransport>(options);
    QUrl url = service.baseURL();
    url.setPath("/ServiceInformation/version.json");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json answer{{"status", c.status}};
        if (c.body.is_string()) {
            answer["body"] = c.body;
        } else {
            answer["json"] = c.body;
        }
        service.setRoutes({{"routes", {{{"path", "/ServiceInformation/version.json"}, {"response", answer}}}}});
        const UpdateChecker checker(url, c.current, c.system, transport);
        switch (c.failure) {
        case Failure::none: {
            const UpdateCheckResult result = runTask(checker.check());
            EXPECT_EQ(result.available.has_value(), c.offered.has_value());
            if (result.available && c.offered) {
                EXPECT_EQ(result.available->version, *c.offered);
                EXPECT_EQ(result.available->downloadURL, QUrl(QString::fromStdString(json::requireString(
                                                             c.body.at("Quoddle"), "downloadURL"))));
            }
            EXPECT_EQ(result.minimumVersion, c.minimumVersion);
            break;
        }
        case Failure::http404:
            try {
                runTask(checker.check());
                ADD_FAILURE() << "no failure";
            } catch (const APIError& error) {
                EXPECT_EQ(error, APIError::http(404, std::nullopt));
            }
            break;
        case Failure::decoding:
            EXPECT_THROW(runTask(checker.check()), JsonError);
            break;
        }
    }

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), cases.size());
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("X-Client-Version"), "Quoddle/1.0.0");
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
    }
}
