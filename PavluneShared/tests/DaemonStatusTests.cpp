#include <gtest/gtest.h>

#include "DaemonStatus.h"
#include "Json.h"

using namespace pavlune;

TEST(DaemonStatus, LastErrorIsWrittenOnlyWhenPresent) {
    const DaemonStatus up{"1.0.0", true, 9563, std::nullopt};
    const Json written = Json::parse(up.encode());
    EXPECT_EQ(written, (Json{{"version", "1.0.0"}, {"listening", true}, {"port", 9563}}));
    EXPECT_EQ(DaemonStatus::decode(up.encode()), up);

    const DaemonStatus down{"1.0.0", false, 9563, "Address already in use"};
    const Json withError = Json::parse(down.encode());
    EXPECT_EQ(withError.size(), 4u);
    EXPECT_EQ(withError["lastError"], "Address already in use");
    EXPECT_EQ(DaemonStatus::decode(down.encode()), down);

    // An empty error text is still an error that is present.
    const DaemonStatus empty{"1.0.0", false, 0, ""};
    EXPECT_EQ(DaemonStatus::decode(empty.encode()), empty);
}

TEST(DaemonStatus, DecodingChecksTheRequiredKeys) {
    EXPECT_EQ(DaemonStatus::decode(R"({"version":"1","listening":false,"port":1,"lastError":null})").lastError,
              std::nullopt);
    EXPECT_EQ(DaemonStatus::decode(R"({"version":"1","listening":true,"port":65535,"other":1})"),
              (DaemonStatus{"1", true, 65535, std::nullopt}));

    const char* refused[] = {
        R"({"listening":true,"port":1})",
        R"({"version":"1","port":1})",
        R"({"version":"1","listening":true})",
        R"({"version":"1","listening":true,"port":70000})",
        R"({"version":"1","listening":true,"port":-1})",
        R"({"version":"1","listening":true,"port":"1"})",
        R"({"version":"1","listening":1,"port":1})",
        R"({"version":1,"listening":true,"port":1})",
        R"({"version":"1","listening":true,"port":1,"lastError":5})",
        R"(["1",true,1])",
        "",
    };
    for (const char* text : refused) EXPECT_THROW(DaemonStatus::decode(text), JsonError) << text;
}
