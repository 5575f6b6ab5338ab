// The downloader model on the real library: loads and their races with account changes,
// favourites, thumbnails, selection and the status line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QImage>

#include "DownloaderTestSupport.h"
#include "MenuBarTestSupport.h"
#include "ScopedVariable.h"

using pavlune::DocumentDownloaderModel;
using pavlune::DocumentSummary;
using pavlune::SelectionModifiers;
using pavlune::TileState;
using testing_support::drainEvents;
using testing_support::runTask;

namespace {

std::string pngOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFF336699);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

void settleDownloads() {
    for (int i = 0; i < 50; ++i) drainEvents();
}

class DownloaderModelTest : public menubartest::DownloaderTestBase {
protected:
    DownloaderModelTest() {
        listBody = R"({"documents":[
            {"documentID":"5","documentVersion":1,"title":"Alpha","createdTime":500},
            {"documentID":"4","documentVersion":1,"title":"Beta","createdTime":400},
            {"documentID":"3","title":"Gamma","createdTime":300},
            {"documentID":"2","documentVersion":1,"title":"Delta","createdTime":200},
            {"documentID":"1","documentVersion":1,"title":"Epsilon","createdTime":100}]})";
        favoritesBody = R"({"favorite":{"root":{"id":"root","kind":"directory","children":[
            {"id":"f1","kind":"directory","name":"One","children":[
                {"id":"f2","kind":"directory","name":"Two","children":[]},
                {"id":"d5","kind":"document","documentID":"5"}]},
            {"id":"d4","kind":"document","documentID":"4"}]}}})";
    }

    // Gives document `id` a first page whose thumbnail is a width x height PNG.
    void withThumbnail(const std::string& id, std::int64_t version, int width, int height) {
        documents[id] = pavlune::Json{{"documentVersion", version},
                                      {"pages",
                                       {{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/c.pdf"},
                                         {"contentThumbnailPath", "thumb/c.png"}}}}}
                            .dump();
        storage[storageKey(id, "thumb/c.png")] = pngOf(width, height);
    }
};

}  // namespace

TEST_F(DownloaderModelTest, LoadPublishesTheListAndLogsReadyFromAnEmptyListOnly) {
    load();
    EXPECT_EQ(ids(model->documents()), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(eventCount("documents_ready"), 1);
    load();
    EXPECT_EQ(eventCount("documents_ready"), 1);
    // Every load sets the count property.
    int properties = 0;
    for (const auto& call : sink->calls()) properties += call.name == "user_doc_count" ? 1 : 0;
    EXPECT_EQ(properties, 2);
}

TEST_F(DownloaderModelTest, NothingHappensSignedOutOrWhileLoading) {
    account->setAccountID(std::nullopt);
    load();
    EXPECT_TRUE(transport->requests.empty());
    account->setAccountID("account-a");

    gate("GET /documents");
    auto first = model->reload();
    settleDownloads();
    EXPECT_TRUE(model->loading());
    runTask(model->reload());  // returns at once
    gate("GET /documents").open();
    runTask(std::move(first));
    EXPECT_EQ(countOf("GET /documents"), 1u);
}

TEST_F(DownloaderModelTest, AccountChangeDuringALoadDropsItsResult) {
    gate("GET /documents");
    auto pending = model->reload();
    settleDownloads();
    ASSERT_TRUE(model->loading());
    account->setAccountID("account-b");
    EXPECT_FALSE(model->loading());  // at once, not when the answer comes
    gate("GET /documents").open();
    runTask(std::move(pending));
    EXPECT_TRUE(model->documents().empty());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(eventCount("documents_ready"), 0);
}

TEST_F(DownloaderModelTest, OnlyChangesOfTheAccountIdResetTheModel) {
    load();
    model->click(listed("5"), {});
    account->setAccountID("account-a");  // a repeat
    EXPECT_EQ(model->documents().size(), 5u);
    EXPECT_EQ(model->selection().size(), 1u);
    account->setAccountID(std::nullopt);
    EXPECT_TRUE(model->documents().empty());
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(DownloaderModelTest, SignOutInsideTheRefreshOfAFailedLoad) {
    load();
    failFirst("GET /documents", {401});
    failFirst("POST /login/refresh", {401});
    account->signOutOnRefresh = true;
    runTask(model->reload());
    EXPECT_EQ(account->refreshes, 1);
    // The sign-out cleared the model; the failure leaves nothing behind on it.
    EXPECT_TRUE(model->documents().empty());
    EXPECT_FALSE(model->loading());
    EXPECT_EQ(model->loadError(), std::nullopt);
}

TEST_F(DownloaderModelTest, AFailedLoadKeepsTheListAndSaysSo) {
    load();
    const int logged = menubartest::appLogCount("Document list failed");
    failFirst("GET /documents", {500});
    runTask(model->reload());
    EXPECT_EQ(model->documents().size(), 5u);
    EXPECT_EQ(model->loadError(), "ドキュメント一覧を取得できませんでした");
    EXPECT_EQ(menubartest::appLogCount("Document list failed"), logged + 1);
    EXPECT_EQ(eventCount("app_error"), 1);
    load();
    EXPECT_EQ(model->loadError(), std::nullopt);
}

TEST_F(DownloaderModelTest, FavouritesLoadOnceAndFollowTheShownFolder) {
    gate("GET /documents/favorite");
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    model->selectTab(DocumentDownloaderModel::Tab::documents);
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    settleDownloads();
    gate("GET /documents/favorite").open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model->favorites().has_value(); }));
    EXPECT_EQ(countOf("GET /documents/favorite"), 1u);
    EXPECT_EQ(eventCount("change_setting"), 3);
    // With the tree there, the tab loads nothing more.
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    settleDownloads();
    EXPECT_EQ(countOf("GET /documents/favorite"), 1u);

    // Folder depth: root 1, two levels down 2, unknown 1.
    struct Case {
        std::string id;
        std::string depth;
    };
    for (const Case& c : std::vector<Case>{{"root", "1"}, {"f2", "2"}, {"f1", "1"}, {"gone", "1"}}) {
        model->openFavoriteFolder(c.id);
        EXPECT_EQ(sink->calls().back().parameters.at("folder_depth"), c.depth) << c.id;
    }

    // The folder shown disappears on the service: back to the root.
    model->openFavoriteFolder("f2");
    favoritesBody = R"({"favorite":{"root":{"id":"root","kind":"directory","children":[]}}})";
    load();  // the favourites are reloaded with the list
    EXPECT_EQ(model->favoriteDirectoryID(), "root");
    EXPECT_EQ(countOf("GET /documents/favorite"), 2u);
}

TEST_F(DownloaderModelTest, ThumbnailsAreKeptSmallAndALateOldVersionIsNotStored) {
    load();
    withThumbnail("5", 1, 4000, 2000);
    model->loadThumbnail(listed("5"));
    model->loadThumbnail(listed("5"));  // asked once
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model->thumbnails().at("5").kind == TileState::ready; }));
    EXPECT_EQ(model->thumbnails().at("5").image.size(), QSize(440, 220));
    EXPECT_EQ(countOf(storageKey("5", "thumb/c.png")), 1u);

    // Version 1 of document 4 is asked; while it is on its way the document becomes version 2.
    withThumbnail("4", 1, 200, 283);
    gate(storageKey("4", "thumb/c.png"));
    model->loadThumbnail(listed("4"));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return gate(storageKey("4", "thumb/c.png")).waiting() == 1; }));
    DocumentSummary newer = listed("4");
    newer.version = 2;
    model->update(newer);
    EXPECT_FALSE(model->thumbnails().contains("4"));
    gate(storageKey("4", "thumb/c.png")).open();
    settleDownloads();
    menubartest::idleFor(std::chrono::milliseconds(50));
    settleDownloads();
    EXPECT_FALSE(model->thumbnails().contains("4"));
}

TEST_F(DownloaderModelTest, AReloadDropsOnlyThumbnailsWhoseVersionChanged) {
    load();
    for (const char* id : {"5", "4", "3"}) withThumbnail(id, 1, 10, 10);
    for (const char* id : {"5", "4", "3"}) model->loadThumbnail(listed(id));
    ASSERT_TRUE(menubartest::pumpUntil([&] {
        for (const char* id : {"5", "4", "3"}) {
            if (model->thumbnails().at(id).kind == TileState::loading) return false;
        }
        return true;
    }));
    listBody = R"({"documents":[{"documentID":"5","documentVersion":2},{"documentID":"4","documentVersion":1},
                                {"documentID":"3"}]})";
    load();
    std::set<std::string> kept;
    for (const auto& [id, state] : model->thumbnails()) kept.insert(id);
    EXPECT_EQ(kept, (std::set<std::string>{"4", "3"}));
}

TEST_F(DownloaderModelTest, ClicksSelect) {
    load();
    // Visible order (newest first): 5 4 3 2 1.
    struct Click {
        std::string id;
        SelectionModifiers modifiers;
    };
    struct Case {
        std::string name;
        std::string search;
        std::vector<Click> clicks;
        std::set<std::string> selection;
        std::string targetOf;
        std::vector<std::string> targets;
    };
    const SelectionModifiers plain{}, toggle{true, false}, extend{false, true}, both{true, true};
    const std::vector<Case> cases = {
        {"plain replaces", "", {{"5", plain}, {"3", plain}}, {"3"}, "3", {"3"}},
        {"toggle adds and removes", "", {{"5", plain}, {"3", toggle}, {"5", toggle}}, {"3"}, "3", {"3"}},
        {"toggle wins over extend", "", {{"5", plain}, {"3", both}}, {"5", "3"}, "3", {"5", "3"}},
        {"extend without anchor is plain", "", {{"2", extend}}, {"2"}, "2", {"2"}},
        {"extend backwards keeps the anchor", "", {{"1", plain}, {"4", extend}, {"3", extend}}, {"3", "2", "1"}, "1",
         {"3", "2", "1"}},
        {"extend from a toggled anchor", "", {{"5", plain}, {"2", toggle}, {"4", extend}}, {"4", "3", "2"}, "5", {"5"}},
        // "Epsilon" has no "a": hidden by the search.
        {"extend from a hidden anchor is plain", "a", {{"1", plain}, {"4", extend}}, {"4"}, "4", {"4"}},
    };
    for (const Case& c : cases) {
        // A fresh model: no anchor, no selection.
        model = std::make_unique<DocumentDownloaderModel>(*account, analytics, alerts, workspace, files);
        load();
        model->setSearch(c.search);
        for (const auto& click : c.clicks) model->click(listed(click.id), click.modifiers);
        EXPECT_EQ(model->selection(), c.selection) << c.name;
        EXPECT_EQ(ids(model->targets(listed(c.targetOf))), c.targets) << c.name;
    }
}

TEST_F(DownloaderModelTest, SelectionOfDocumentsGoneFromTheServiceIsDropped) {
    load();
    model->click(listed("5"), {});
    model->click(listed("1"), {true, false});
    listBody = R"({"documents":[{"documentID":"5","documentVersion":1}]})";
    load();
    EXPECT_EQ(model->selection(), (std::set<std::string>{"5"}));
}

TEST_F(DownloaderModelTest, StatusLine) {
    std::string many = R"({"documents":[)";
    for (int i = 1; i <= 1234; ++i) {
        many += (i > 1 ? "," : "") + std::string(R"({"documentID":")") + std::to_string(i) + R"(","title":"T)" +
                std::to_string(i) + R"("})";
    }
    listBody = many + "]}";
    const ScopedVariable language("LANGUAGE", "ja");
    load();
    struct Case {
        const char* locale;
        std::string search;
        std::vector<std::string> selected;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"en_US.UTF-8", "", {}, "1,234件"},
        {"fr_FR.UTF-8", "", {}, "1\u202f234件"},
        {"en_US.UTF-8", "  T123 ", {}, "6 / 1,234件"},
        {"en_US.UTF-8", "  T123 ", {"1", "1230"}, "2件選択中  ·  「T123」でフィルタ中"},
        {"en_US.UTF-8", "", {"7"}, "1件選択中"},
    };
    for (const Case& c : cases) {
        const ScopedVariable all("LC_ALL", c.locale);
        model->setSearch(c.search);
        model->click(listed("1"), {});
        model->click(listed("1"), {true, false});
        for (const auto& id : c.selected) model->click(listed(id), {true, false});
        EXPECT_EQ(model->statusText(), c.expected) << c.locale << " " << c.search;
    }
    const ScopedVariable all("LC_ALL", "en_US.UTF-8");
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model->favorites().has_value(); }));
    EXPECT_EQ(model->statusText(), "2項目");
    model->openFavoriteFolder("f1");
    EXPECT_EQ(model->statusText(), "2項目");
    model->openFavoriteFolder("f2");
    EXPECT_EQ(model->statusText(), "0項目");

    // Each count in its catalog's plural form: French counts 0 as one, English as many.
    const std::pair<const char*, std::vector<std::string>> plurals[] = {
        {"en", {"0 items", "2 items"}},
        {"fr", {"0 élément", "2 éléments"}},
    };
    for (const auto& [code, expected] : plurals) {
        const ScopedVariable other("LANGUAGE", code);
        model->openFavoriteFolder("f2");
        EXPECT_EQ(model->statusText(), expected[0]);
        model->openFavoriteFolder("f1");
        EXPECT_EQ(model->statusText(), expected[1]);
    }
}

TEST_F(DownloaderModelTest, SortChangesAreLoggedOnce) {
    model->setSort(pavlune::DocumentSortMode::newest);
    EXPECT_EQ(eventCount("change_setting"), 0);
    model->setSort(pavlune::DocumentSortMode::name);
    EXPECT_EQ(sink->calls().back().parameters.at("setting_value"), "title-asc");
    EXPECT_EQ(eventCount("change_setting"), 1);
}
