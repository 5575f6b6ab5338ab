/*
 * Checks how favourites JSON becomes a tree of folder and document nodes and how that tree is
 * searched afterwards. Bodies from shared fixtures or inline text go through FavoriteTree::parse,
 * and the resulting nodes, ids and paths are compared with literal values. Two kinds of failure
 * are kept apart: readable JSON of the wrong shape gives an APIError, while text that the JSON
 * reader refuses gives a JsonError. The helpers reduce nodes to their ids, capture the APIError
 * and build deeply nested input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/APIError.h"
#include "DocumentModelFixtures.h"
#include "documents/FavoriteTree.h"
#include "Json.h"

using namespace pavlune;
using namespace testing_support;

namespace {

// Keeps the order and leaves out grandchildren, so one comparison checks both which nodes are
// present and their sequence.
std::vector<std::string> ids(const std::vector<FavoriteNode>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes) result.push_back(node.id);
    return result;
}

// Other exception types are not caught and fail the calling test. When parse succeeds, the failure
// is recorded without stopping, and the error returned in its place makes the caller's comparison
// fail as well.
APIError treeParseFailure(const std::string& body) {
    try {
        FavoriteTree::parse(body);
    } catch (const APIError& error) {
        return error;
    }
    ADD_FAILURE() << "no APIError for " << body;
    return APIError::invalidResponse("no failure");
}

// Accepts the 8-4-4-4-12 layout of a UUID with upper-case hexadecimal digits; lower-case letters
// are refused.
bool isGeneratedID(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Folders nested `levels` deep below the root, the deepest named "deepest".
Json nestedFolders(int levels) {
    // Built from the inside out: two levels give root > f1 > f2 > deepest.
    Json node{{"id", "deepest"}};
    for (int level = levels; level > 0; --level) node = Json{{"id", "f" + std::to_string(level)}, {"children", {node}}};
    return Json{{"id", "root"}, {"children", {node}}};
}

TEST(FavoriteTree, ReadsTheServiceTree) {
    const FavoriteTree tree = FavoriteTree::parse(documentModelBody("favorites-text.json"));
    EXPECT_EQ(tree.version, "17");
    EXPECT_EQ(tree.root.id, "root");
    EXPECT_TRUE(tree.root.isDirectory());
    // ASSERT, because the lines below index up to children[3] and would read past the end of a
    // shorter list.
    ASSERT_EQ(ids(tree.root.children), (std::vector<std::string>{"A", "12", "B", "d2"}));

    const FavoriteNode& loose = tree.root.children[1];
    EXPECT_EQ(loose.kind, FavoriteNode::Kind::document);  // "DOCUMENT"
    EXPECT_EQ(loose.name, "Loose");
    EXPECT_EQ(loose.documentID, "42");                    // spaces trimmed
    EXPECT_EQ(tree.root.children[3].documentID, "1700000000456");

    // The number among B's children is skipped; the entry without an id gets a generated one.
    const FavoriteNode& home = tree.root.children[2];
    EXPECT_TRUE(home.isDirectory());
    ASSERT_EQ(home.children.size(), 1u);
    EXPECT_EQ(home.children[0].documentID, std::nullopt);  // "x" is not a whole number
    EXPECT_TRUE(isGeneratedID(home.children[0].id)) << home.children[0].id;
    // A second parse of the same body must generate a different id, so a generated id is no stable
    // key for an entry.
    EXPECT_NE(FavoriteTree::parse(documentModelBody("favorites-text.json")).root.children[2].children[0].id,
              home.children[0].id);

    // The same tree at the top level with other letter cases; a version that is a number is none.
    const FavoriteTree direct = FavoriteTree::parse(documentModelBody("favorites-direct.json"));
    EXPECT_EQ(direct.version, "");
    // B is left out of this comparison, since its child gets a new generated id at each parse.
    EXPECT_EQ(direct.root.children[0], tree.root.children[0]);
    EXPECT_EQ(direct.root.children[1], tree.root.children[1]);
}

TEST(FavoriteTree, Shapes) {
    struct Case {
        const char* body;
        std::string rootID;  // "" for the empty tree
        std::string version;
    };
    // "favorite" may be an object or JSON text. Text that does not hold an object is ignored and
    // the outer "root" is used; an object without a "root" gives the empty tree instead. A root
    // that is an array or text counts as none. Numeric ids become text, 12 as "12" and 1.5 as
    // "1.5", while a numeric version is dropped.
    const Case cases[] = {
        {"{}", "", ""},
        {R"({"favorite":"{\"root\":{\"id\":\"r\"}}","version":"2"})", "r", "2"},
        {R"({"root":{"id":"r"},"VERSION":"3"})", "r", "3"},
        {R"({"version":3,"root":{"id":"r"}})", "r", ""},
        {R"({"favorite":{"root":{"id":"inner"}},"root":{"id":"outer"}})", "inner", ""},
        {R"({"favorite":"not json","root":{"id":"outer"}})", "outer", ""},
        {R"({"favorite":"[1]","root":{"id":"outer"}})", "outer", ""},
        {R"({"favorite":{"other":1},"root":{"id":"outer"}})", "", ""},  // the favourite object decides
        {R"({"root":[]})", "", ""},
        {R"({"root":"{\"id\":\"r\"}"})", "", ""},
        {R"({"root":{"id":12}})", "12", ""},
        {R"({"root":{"id":1.5}})", "1.5", ""},
        {R"({"root":{"id":"r","kind":"folder"}})", "r", ""},
        {R"({"root":{"id":"r","kind":5}})", "r", ""},
    };
    for (const auto& c : cases) {
        const FavoriteTree tree = FavoriteTree::parse(c.body);
        // The whole tree is compared here, so a half-filled root would be noticed; the other
        // branch looks at the id and version alone.
        if (c.rootID.empty()) {
            FavoriteTree expected = FavoriteTree::empty();
            expected.version = c.version;
            EXPECT_EQ(tree, expected) << c.body;
        } else {
            EXPECT_EQ(tree.root.id, c.rootID) << c.body;
            EXPECT_EQ(tree.version, c.version) << c.body;
        }
        // Unknown kinds such as "folder" or 5 fall back to directory instead of failing.
        EXPECT_TRUE(tree.root.isDirectory()) << c.body;
    }

    const FavoriteTree empty = FavoriteTree::empty();
    EXPECT_EQ(empty.root, (FavoriteNode{"root", FavoriteNode::Kind::directory, "", std::nullopt, {}}));
    EXPECT_EQ(empty.version, "");
}

TEST(FavoriteTree, Failures) {
    // An array is readable JSON, so the shape check refuses it, even when its element holds a
    // "root".
    EXPECT_EQ(treeParseFailure("[]"), APIError::invalidResponse("favorite"));
    EXPECT_EQ(treeParseFailure(R"([{"root":{}}])"), APIError::invalidResponse("favorite"));
    // The kind is matched in any letter case, and a root must be a folder.
    for (const char* kind : {"document", "Document", "DOCUMENT"}) {
        EXPECT_EQ(treeParseFailure(std::string(R"({"root":{"kind":")") + kind + "\"}}"),
                  APIError::invalidResponse("favorite root"))
            << kind;
    }
    // A bare number, a bare string (even one holding JSON text), empty input and cut-off input all
    // fail in the reader.
    for (const char* body : {"5", R"("{}")", "", "{"}) EXPECT_THROW(FavoriteTree::parse(body), JsonError) << body;
}

TEST(FavoriteTree, NodeFields) {
    // Of the five children only the object survives; the number, text, null and array are dropped.
    // The name 5 becomes "", unlike a numeric id, which is turned into text.
    const FavoriteTree tree = FavoriteTree::parse(
        R"({"root":{"id":"r","documentID":" 42 ","name":5,"children":[1,{"id":"c","name":"C","documentID":"4x"},"x",null,[]]}})");
    EXPECT_EQ(tree.root.documentID, "42");  // read for folders too
    EXPECT_EQ(tree.root.name, "");
    ASSERT_EQ(tree.root.children.size(), 1u);
    EXPECT_EQ(tree.root.children[0], (FavoriteNode{"c", FavoriteNode::Kind::directory, "C", std::nullopt, {}}));
    // An object in place of the array means no children, not one child.
    EXPECT_TRUE(FavoriteTree::parse(R"({"root":{"id":"r","children":{"id":"c"}}})").root.children.empty());
}

TEST(FavoriteTree, FoldersPathsAndDisplayOrder) {
    const FavoriteTree tree = FavoriteTree::parse(documentModelBody("favorites-text.json"));

    // Stored as A, 12, B, d2; for display the folder B moves ahead of the document 12.
    EXPECT_EQ(ids(tree.root.orderedChildren()), (std::vector<std::string>{"A", "B", "12", "d2"}));

    EXPECT_EQ(tree.directory("root"), tree.root);
    // The search goes below the first level: A1 lies inside A.
    EXPECT_EQ(tree.directory("A1").value().name, "Reports");
    EXPECT_EQ(tree.directory("d3"), std::nullopt);  // a document entry
    EXPECT_EQ(tree.directory("12"), std::nullopt);
    EXPECT_EQ(tree.directory("nowhere"), std::nullopt);

    // A path includes both ends. An id that names no folder, whether unknown or a document's,
    // gives the root alone and not an empty list.
    EXPECT_EQ(ids(tree.path("A1")), (std::vector<std::string>{"root", "A", "A1"}));
    EXPECT_EQ(ids(tree.path("B")), (std::vector<std::string>{"root", "B"}));
    EXPECT_EQ(ids(tree.path("d3")), (std::vector<std::string>{"root"}));
    EXPECT_EQ(ids(tree.path("nowhere")), (std::vector<std::string>{"root"}));
    EXPECT_EQ(ids(tree.path("root")), (std::vector<std::string>{"root"}));

    // "root" names the top folder, whatever its own identifier; a path to "root" finds the
    // folder that carries it.
    const FavoriteTree renamed = FavoriteTree::parse(
        R"({"root":{"id":"top","children":[{"id":"d","kind":"document"},{"id":"root","children":[{"id":"x"}]}]}})");
    EXPECT_EQ(renamed.directory("root")->id, "top");
    EXPECT_EQ(ids(renamed.path("root")), (std::vector<std::string>{"top", "root"}));
    EXPECT_EQ(ids(renamed.path("x")), (std::vector<std::string>{"top", "root", "x"}));
}

TEST(FavoriteTree, DeepTrees) {
    // About 120 folder levels are read, at the top and inside "favorite" text alike.
    const Json deep = nestedFolders(120);
    for (const Json& body : {Json{{"root", deep}}, Json{{"favorite", json::dump(Json{{"root", deep}})}}}) {
        const FavoriteTree tree = FavoriteTree::parse(json::dump(body));
        // 122 is the root, the 120 numbered folders and "deepest".
        EXPECT_EQ(tree.path("deepest").size(), 122u);
        EXPECT_EQ(tree.directory("deepest")->id, "deepest");
    }

    // Far deeper input fails with the reader's error before anything recurses.
    std::string body = R"({"root":)";
    // Each round opens an object and an array, 200,000 nested levels in all. The text is well
    // formed, so depth is the one reason to refuse it.
    for (int i = 0; i < 100'000; ++i) body += R"({"children":[)";
    for (int i = 0; i < 100'000; ++i) body += "]}";
    body += "}";
    EXPECT_THROW(FavoriteTree::parse(body), JsonError);
}

}  // namespace
