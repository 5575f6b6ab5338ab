#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/APIError.h"

namespace pavlune {
namespace {

std::vector<std::string> descriptions() {
    return {APIError::http(500, std::nullopt).errorDescription(), APIError::invalidResponse("x").errorDescription(),
            APIError::transport("x").errorDescription(), APIError::reauthenticationRequired().errorDescription(),
            APIError::throttled().errorDescription()};
}

// Every service error is shown in the user's language, never in the Japanese source text.
TEST(APIErrorTexts, EachLanguageShowsItsOwnText) {
    const char* saved = std::getenv("LANGUAGE");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("LANGUAGE", "ja", 1);
    const std::vector<std::string> japanese = descriptions();
    for (const char* language : {"en", "de", "fr", "ms", "zh_TW"}) {
        SCOPED_TRACE(language);
        ::setenv("LANGUAGE", language, 1);
        const std::vector<std::string> texts = descriptions();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_NE(texts[i], japanese[i]) << "case " << i;
            EXPECT_FALSE(texts[i].empty());
        }
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
    }
    if (restore) {
        ::setenv("LANGUAGE", restore->c_str(), 1);
    } else {
        ::unsetenv("LANGUAGE");
    }
}

}  // namespace
}  // namespace pavlune
