#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Json.h"
#include "print/DocumentPackage.h"
#include "print/DocumentPackageError.h"
#include "print/DocumentProperties.h"

namespace pavlune {
namespace {

DocumentProperties sample(int pages) {
    std::vector<PageProperties> list;
    for (int i = 0; i < pages; ++i) list.emplace_back(i, "210.0x297.0mm");
    return DocumentProperties(pages, "a/b ドキュメント", 1'700'000'000, std::move(list));
}

TEST(DocumentPropertiesTests, NewPackageValuesAndTwelvePagePaths) {
    const DocumentProperties properties = sample(12);
    const Json json = Json::parse(DocumentPackage::encode(properties));
    EXPECT_EQ(json["formatVersion"], "1.0");
    EXPECT_EQ(json["documentVersion"], 1);
    EXPECT_EQ(json["pageCount"], 12);
    EXPECT_EQ(json["author"], "");
    EXPECT_EQ(json["protected"], false);
    EXPECT_EQ(json["direction"], "LTR");
    EXPECT_EQ(json["displayMode"], "single");
    EXPECT_EQ(json["createdBy"], "Virtual Printer");
    EXPECT_EQ(json["createdTime"], 1'700'000'000);
    EXPECT_EQ(json["updatedTime"], 1'700'000'000);
    EXPECT_EQ(json["lastViewedTime"], 1'700'000'000);
    EXPECT_EQ(json["lastViewedPage"], 0);
    EXPECT_EQ(json["viewCount"], 0);
    EXPECT_TRUE(json["fileVersions"].is_object() && json["fileVersions"].empty());
    ASSERT_EQ(json["pages"].size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const Json& page = json["pages"][static_cast<std::size_t>(i)];
        EXPECT_EQ(page["pageIndex"], i);
        EXPECT_EQ(page["locationInContent"], i);
        EXPECT_EQ(page["contentThumbnailPath"], "thumbnail/" + std::to_string(i) + ".png");
        EXPECT_EQ(page["contentPath"], "content/content.pdf");
        EXPECT_EQ(page["extraPage"], false);
        EXPECT_EQ(page["handwriteVersion"], 0);
        EXPECT_EQ(page["handwritePath"], "");
        EXPECT_EQ(page["handwriteThumbnailPath"], "");
        EXPECT_EQ(page["handwriteRasterPath"], "");
        EXPECT_EQ(page["handwriteBlendMode"], "multiply");
        EXPECT_TRUE(page["stickyNotes"].is_array() && page["stickyNotes"].empty());
    }
}

TEST(DocumentPropertiesTests, WrittenPrettyInTableOrderWithPlainSlashes) {
    const std::string text = DocumentPackage::encode(sample(1));
    EXPECT_NE(text.find("\"title\": \"a/b ドキュメント\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"formatVersion\""), text.find("\"documentVersion\""));
    EXPECT_LT(text.find("\"fileVersions\""), text.find("\"pages\""));
    EXPECT_LT(text.find("\"pageIndex\""), text.find("\"stickyNotes\""));
}

TEST(DocumentPropertiesTests, RoundTripIsEqual) {
    DocumentProperties properties = sample(3);
    properties.fileVersions = {{"content/content.pdf", "v1"}, {"thumbnail/0.png", "v2"}};
    properties.pages[1].stickyNotes = {"note"};
    properties.protected_ = true;
    properties.author = "someone";
    EXPECT_EQ(DocumentProperties::decode(DocumentPackage::encode(properties)), properties);
}

TEST(DocumentPropertiesTests, ExtraMembersAreIgnored) {
    Json json = Json::parse(DocumentPackage::encode(sample(1)));
    json["pages"][0]["rotation"] = 90;
    json["unknown"] = "x";
    EXPECT_EQ(DocumentProperties::decode(json.dump()), sample(1));
}

// Each of the 28 members, dropped, null or of another type, fails the whole decoding.
TEST(DocumentPropertiesTests, EveryMemberIsRequiredWithItsType) {
    struct Row {
        std::string member;
        bool onPage;
        Json wrongType;
    };
    const std::vector<Row> rows = {
        {"formatVersion", false, 1},     {"documentVersion", false, "1"}, {"pageCount", false, 1.5},
        {"title", false, Json::array()}, {"author", false, 0},           {"protected", false, 0},
        {"direction", false, false},     {"displayMode", false, 1},      {"createdTime", false, true},
        {"createdBy", false, 1},         {"updatedTime", false, "0"},    {"lastViewedTime", false, 1e3},
        {"lastViewedPage", false, false}, {"viewCount", false, "0"},
        {"fileVersions", false, Json::array()}, {"pages", false, Json::object()},
        {"pageIndex", true, "0"},        {"extraPage", true, 0},         {"size", true, 210},
        {"contentPath", true, Json::object()}, {"locationInContent", true, 0.5},
        {"contentThumbnailPath", true, 1}, {"handwriteVersion", true, "0"}, {"handwritePath", true, false},
        {"handwriteThumbnailPath", true, 0}, {"handwriteRasterPath", true, Json::array()},
        {"handwriteBlendMode", true, 1}, {"stickyNotes", true, "note"},
    };
    ASSERT_EQ(rows.size(), 28u);
    const Json good = Json::parse(DocumentPackage::encode(sample(1)));
    for (const auto& row : rows) {
        const auto target = [&](Json& json) -> Json& { return row.onPage ? json["pages"][0] : json; };
        for (int variant = 0; variant < 3; ++variant) {
            Json json = good;
            if (variant == 0) target(json).erase(row.member);
            if (variant == 1) target(json)[row.member] = nullptr;
            if (variant == 2) target(json)[row.member] = row.wrongType;
            EXPECT_THROW(DocumentProperties::decode(json.dump()), JsonError) << row.member << " variant " << variant;
        }
    }
    // Values inside the containers are typed too.
    Json json = good;
    json["fileVersions"]["content/content.pdf"] = 1;
    EXPECT_THROW(DocumentProperties::decode(json.dump()), JsonError);
    json = good;
    json["pages"][0]["stickyNotes"] = Json::array({1});
    EXPECT_THROW(DocumentProperties::decode(json.dump()), JsonError);
    json = good;
    json["pages"] = Json::array({1});
    EXPECT_THROW(DocumentProperties::decode(json.dump()), JsonError);
}

TEST(DocumentPropertiesTests, ErrorCasesAreDistinctKeys) {
    const auto a = DocumentPackageError::unreadablePDF();
    const auto b = DocumentPackageError::thumbnailFailed();
    EXPECT_EQ(a, DocumentPackageError::unreadablePDF());
    EXPECT_FALSE(a == b);
    EXPECT_NE(std::hash<DocumentPackageError>()(a), std::hash<DocumentPackageError>()(b));
    EXPECT_FALSE(a.errorDescription().empty());
    EXPECT_EQ(a.description(), a.errorDescription());
}

}  // namespace
}  // namespace pavlune
