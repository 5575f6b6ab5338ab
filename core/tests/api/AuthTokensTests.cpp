#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/AuthTokens.h"
#include "InMemoryTokenStore.h"
#include "Json.h"

using namespace pavlune;

namespace {

const AuthTokens full{"access.jwt", "refresh-1", "apple-001", "user@example.org"};
const AuthTokens bare{"access.jwt", "refresh-1", std::nullopt, std::nullopt};

TEST(AuthTokens, JSONIsCompactAndLeavesOutAbsentFields) {
    EXPECT_EQ(bare.toJson(), R"({"accessToken":"access.jwt","refreshToken":"refresh-1"})");
    EXPECT_EQ(Json::parse(full.toJson()),
              Json::parse(R"({"accessToken":"access.jwt","refreshToken":"refresh-1",
                              "appleUserID":"apple-001","email":"user@example.org"})"));
    EXPECT_EQ(full.toJson().find(' '), std::string::npos);
}

TEST(AuthTokens, RoundTripKeepsAbsentFieldsAbsent) {
    EXPECT_EQ(AuthTokens::fromJson(full.toJson()), full);
    EXPECT_EQ(AuthTokens::fromJson(bare.toJson()), bare);
    EXPECT_NE(full, bare);
}

TEST(AuthTokens, ReadingIgnoresKeyOrderAndUnknownKeysAndTreatsNullAsAbsent) {
    EXPECT_EQ(AuthTokens::fromJson(R"({"extra":1,"refreshToken":"refresh-1","email":null,"accessToken":"access.jwt"})"), bare);
}

TEST(AuthTokens, ReadingRefusesWhatIsNotATokenRecord) {
    for (const char* text : {
             "signed-out",
             "{}",
             "[]",
             R"({"accessToken":"a"})",
             R"({"refreshToken":"r"})",
             R"({"accessToken":1,"refreshToken":"r"})",
             R"({"accessToken":"a","refreshToken":null})",
             R"({"accessToken":"a","refreshToken":"r","appleUserID":7})",
             R"({"accessToken":"a","refreshToken":"r","email":false})",
         }) {
        EXPECT_THROW(AuthTokens::fromJson(text), JsonError) << text;
    }
}

TEST(AuthTokens, EncodingRefusesInvalidUTF8) {
    EXPECT_THROW((AuthTokens{"\xff", "r", std::nullopt, std::nullopt}.toJson()), JsonError);
}

TEST(InMemoryTokenStore, SavesLoadsAndClears) {
    InMemoryTokenStore empty;
    EXPECT_EQ(empty.load(), std::nullopt);
    empty.save(bare);
    EXPECT_EQ(empty.load(), bare);
    empty.save(full);
    EXPECT_EQ(empty.load(), full);
    empty.clear();
    EXPECT_EQ(empty.load(), std::nullopt);
    empty.clear();

    InMemoryTokenStore seeded(full);
    EXPECT_EQ(seeded.load(), full);
}

TEST(InMemoryTokenStore, ConcurrentCallersSeeWholeRecords) {
    InMemoryTokenStore store(bare);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 2000; ++i) {
                switch ((i + t) % 3) {
                case 0: store.save(i % 2 ? full : bare); break;
                case 1: store.clear(); break;
                default:
                    if (const auto loaded = store.load()) {
                        EXPECT_TRUE(*loaded == full || *loaded == bare);
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
