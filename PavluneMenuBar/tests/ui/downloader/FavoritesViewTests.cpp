// The favourites tab over the real model and library on a scripted service, a tree three folders
// deep: the breadcrumb, folder clicks and their depth, opening documents with their origin,
// missing documents, the busy state, what shows without a tree, and the grid adapter under a
// model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "DownloaderTestSupport.h"
#include "MenuBarTestSupport.h"
#include "analytics/AnalyticsBuckets.h"
#include "ui/downloader/DocumentGridView.h"
#include "ui/downloader/DocumentTile.h"
#include "ui/downloader/FavoritesGridModel.h"
#include "ui/downloader/FavoritesView.h"
#include "ui/downloader/MissingDocumentTile.h"
#include "ui/downloader/RetryPrompt.h"
#include "ui/downloader/SignInPrompt.h"
#include "viewer/DocumentViewerModel.h"

using namespace pavlune;
using menubartest::pumpUntil;

namespace {

// root: folder "R&D" > folder "" > folder "Third" > document 3; beside "R&D" document 1, an entry
// without a document and one whose document is not listed.
const char* const tree = R"({"favorite":{"root":{"id":"root","kind":"directory","children":[
  {"id":"n1","kind":"document","name":"","documentID":"1"},
  {"id":"n2","kind":"document","name":""},
  {"id":"A","kind":"directory","name":"R&D","children":[
    {"id":"B","kind":"directory","name":"","children":[
      {"id":"C","kind":"directory","name":"Third","children":[
        {"id":"n3","kind":"document","name":"","documentID":"3"}]}]},
    {"id":"n4","kind":"document","name":"","documentID":"2"}]},
  {"id":"n5","kind":"document","name":"Gone","documentID":"99"}]}}})";

class FavoritesViewTest : public menubartest::DownloaderTestBase {
protected:
    FavoritesViewTest() {
        listBody = R"({"documents":[
            {"documentID":"1","documentVersion":2,"title":"First","createdTime":300},
            {"documentID":"2","documentVersion":2,"title":"Second","createdTime":200},
            {"documentID":"3","documentVersion":2,"title":"Third doc","createdTime":100}]})";
        for (const char* id : {"1", "2", "3"}) documents[id] = testing_support::propertyJSON(2);
        favoritesBody = tree;
        view = std::make_unique<FavoritesView>(*model, [this](QWidget*) { ++signIns; });
        view->resize(960, 600);
    }

    void showTree() {
        load();
        view->show();
        model->selectTab(DocumentDownloaderModel::Tab::favorites);
        ASSERT_TRUE(pumpUntil([&] { return model->favorites().has_value() && !model->favoritesLoading(); }));
        testing_support::drainEvents();
    }

    FavoritesGridModel& rows() const { return *view->gridModel(); }
    QPoint centre(int row) const { return view->grid()->visualRect(rows().index(row)).center(); }
    void click(int row) { QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, centre(row)); }
    void doubleClick(int row) { QTest::mouseDClick(view->grid()->viewport(), Qt::LeftButton, {}, centre(row)); }
    int rowOf(const std::string& nodeID) const {
        for (int i = 0; i < rows().rowCount(); ++i)
            if (rows().row(i)->node.id == nodeID) return i;
        return -1;
    }

    std::vector<std::string> crumbs() const {
        std::vector<std::string> texts;
        for (QPushButton* button : view->breadcrumb()) {
            texts.push_back(button->text().toStdString() + (button->property("primary").toBool() ? " *" : ""));
        }
        return texts;
    }
    int separators() const {
        testing_support::drainEvents();  // new entries show once their layout has run
        int n = 0;
        for (QLabel* label : view->browser()->findChildren<QLabel*>())
            n += label->text() == QStringLiteral("›") && label->isVisibleTo(view.get()) ? 1 : 0;
        return n;
    }
    std::vector<std::string> parameters(const std::string& event, const std::string& key) const {
        std::vector<std::string> values;
        for (const auto& call : sink->calls())
            if (call.name == event) values.push_back(call.parameters.count(key) ? call.parameters.at(key) : "");
        return values;
    }

    int signIns = 0;
    std::unique_ptr<FavoritesView> view;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(FavoritesViewTest, FoldersOpenWithAClickAndTheBreadcrumbLeadsBack) {
    showTree();
    EXPECT_EQ(view->currentContent(), view->browser());
    EXPECT_EQ(crumbs(), Strings{"お気に入り *"});
    EXPECT_EQ(separators(), 0);

    click(rowOf("A"));
    EXPECT_EQ(model->favoriteDirectoryID(), "A");
    click(rowOf("B"));
    click(rowOf("C"));
    EXPECT_EQ(model->favoriteDirectoryID(), "C");
    // "&" marks no mnemonic; an empty name is "名称未設定"; only the folder shown is primary.
    EXPECT_EQ(crumbs(), (Strings{"お気に入り", "R&&D", "名称未設定", "Third *"}));
    EXPECT_EQ(separators(), 3);
    EXPECT_EQ(parameters("open_favorite_folder", "folder_depth"),
              (Strings{AnalyticsBuckets::folderDepth(1), AnalyticsBuckets::folderDepth(2), AnalyticsBuckets::folderDepth(3)}));

    // Back up by the breadcrumb: no analytics; pressing the last entry keeps the folder.
    view->breadcrumb().back()->click();
    EXPECT_EQ(model->favoriteDirectoryID(), "C");
    view->breadcrumb()[1]->click();
    EXPECT_EQ(model->favoriteDirectoryID(), "A");
    view->breadcrumb().front()->click();
    EXPECT_EQ(model->favoriteDirectoryID(), std::string(FavoriteTree::rootID));
    EXPECT_EQ(crumbs(), Strings{"お気に入り *"});
    EXPECT_EQ(parameters("open_favorite_folder", "folder_depth").size(), 3u);
}

TEST_F(FavoritesViewTest, RowsAreFoldersDocumentsAndMissingDocuments) {
    showTree();
    struct Row {
        std::string node;
        FavoriteRowKind kind;
        std::string title;
        std::string caption;  // a folder's count, a document's date line is not checked
        std::string tooltip;
    };
    const std::vector<Row> expected = {
        {"A", FavoriteRowKind::folder, "R&D", "2項目", "クリックして開きます"},
        {"n1", FavoriteRowKind::document, "First", "", ""},
        {"n2", FavoriteRowKind::missing, "ドキュメント", "", "このドキュメントは一覧にありません"},
        {"n5", FavoriteRowKind::missing, "Gone", "", "このドキュメントは一覧にありません"},
    };
    // A search in the documents tab turns no favourite into a missing one.
    model->setSearch("zzz");
    ASSERT_EQ(rows().rowCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < rows().rowCount(); ++i) {
        SCOPED_TRACE(expected[static_cast<std::size_t>(i)].node);
        const Row& want = expected[static_cast<std::size_t>(i)];
        const QModelIndex index = rows().index(i);
        EXPECT_EQ(rows().row(i)->node.id, want.node);
        EXPECT_EQ(index.data(FavoriteRole::kind).toInt(), static_cast<int>(want.kind));
        EXPECT_EQ(index.data(TileRole::title).toString().toStdString(), want.title);
        if (want.kind == FavoriteRowKind::folder) {
            EXPECT_EQ(index.data(FavoriteRole::count).toString().toStdString(), want.caption);
        }
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString().toStdString(), want.tooltip);
        EXPECT_FALSE(index.data(TileRole::selected).toBool());
    }
    // The missing title with a document id and no name.
    FavoriteNode node;
    node.kind = FavoriteNode::Kind::document;
    node.documentID = "42";
    EXPECT_EQ(MissingDocumentTile::of(node).title.toStdString(), "ドキュメント 42");
    // The document tile asked for its thumbnail when it came into view; the others ask nothing.
    EXPECT_TRUE(pumpUntil([&] { return model->thumbnails().contains("1"); }));
    EXPECT_FALSE(model->thumbnails().contains("99"));
}

TEST_F(FavoritesViewTest, DocumentsOpenWithTheirOriginAndClicksOnThemSelectNothing) {
    showTree();
    click(rowOf("n1"));
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->viewer(), nullptr);
    doubleClick(rowOf("n1"));
    ASSERT_NE(model->viewer(), nullptr);
    EXPECT_EQ(model->viewer()->summary().id, "1");
    model->closeViewer();
    // A missing document opens nothing.
    doubleClick(rowOf("n5"));
    EXPECT_EQ(model->viewer(), nullptr);

    model->openFavoriteFolder("A");
    doubleClick(rowOf("n4"));
    ASSERT_NE(model->viewer(), nullptr);
    model->closeViewer();
    // The menu's "開く" opens as a double click does; "ダウンロード" saves that one document.
    QMenu* menu = view->showContextMenu(rowOf("n4"), view->mapToGlobal(centre(rowOf("n4"))));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "開く");
    EXPECT_EQ(menu->actions()[1]->text().toStdString(), "ダウンロード");
    menu->actions()[0]->trigger();
    ASSERT_NE(model->viewer(), nullptr);
    model->closeViewer();
    EXPECT_EQ(view->showContextMenu(rowOf("B"), {}), nullptr);
    EXPECT_EQ(parameters("open_document", "open_from"), (Strings{"favorite_root", "favorite_folder", "favorite_folder"}));
    model->closeViewer();

    // A double click on a folder opens it; its second click then lands on the folder's first
    // entry, here a document, which it does not open.
    model->setFavoriteDirectoryID("B");
    const QPoint folder = centre(rowOf("C"));
    QTest::mouseClick(view->grid()->viewport(), Qt::LeftButton, {}, folder);
    ASSERT_EQ(model->favoriteDirectoryID(), "C");
    ASSERT_EQ(rowOf("n3"), 0);
    QTest::mouseDClick(view->grid()->viewport(), Qt::LeftButton, {}, folder);
    EXPECT_EQ(model->viewer(), nullptr);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseDClick(view->grid()->viewport(), Qt::LeftButton, {}, folder);
    EXPECT_NE(model->viewer(), nullptr);
}

TEST_F(FavoritesViewTest, WhileBusyDocumentsTakeNothingAndFoldersStillOpen) {
    showTree();
    gate("DELETE /documents/2");
    alerts.press("削除");
    model->deleteDocuments({listed("2")});
    ASSERT_TRUE(pumpUntil([&] { return model->operation().has_value(); }));

    doubleClick(rowOf("n1"));
    EXPECT_EQ(model->viewer(), nullptr);
    QMenu* menu = view->showContextMenu(rowOf("n1"), {});
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    menu->close();

    click(rowOf("A"));
    EXPECT_EQ(model->favoriteDirectoryID(), "A");
    view->breadcrumb().front()->click();
    EXPECT_EQ(model->favoriteDirectoryID(), std::string(FavoriteTree::rootID));
    gate("DELETE /documents/2").open();
    ASSERT_TRUE(pumpUntil([&] { return !model->operation().has_value(); }));
}

TEST_F(FavoritesViewTest, WhatShowsWithoutATree) {
    load();
    view->show();
    // Signed in, neither tree nor error: the spinner.
    gate("GET /documents/favorite");
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    EXPECT_EQ(view->currentContent(), view->progress());
    gate("GET /documents/favorite").open();
    ASSERT_TRUE(pumpUntil([&] { return model->favorites().has_value(); }));
    EXPECT_EQ(view->currentContent(), view->browser());

    // A later failed load keeps the tree.
    failFirst("GET /documents/favorite", {500, 500, 500, 500, 500, 500});
    testing_support::runTask(model->reloadFavorites());
    EXPECT_TRUE(model->favorites().has_value());
    EXPECT_EQ(view->currentContent(), view->browser());

    // Signed out: the prompt, whatever the model holds.
    account->setAccountID(std::nullopt);
    EXPECT_EQ(view->currentContent(), view->signInPrompt());
}

TEST_F(FavoritesViewTest, AFailedFirstLoadShowsTheRetryPrompt) {
    load();
    view->show();
    failFirst("GET /documents/favorite", {500, 500, 500, 500, 500, 500});
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    ASSERT_TRUE(pumpUntil([&] { return model->favoritesError().has_value(); }));
    EXPECT_EQ(view->currentContent(), view->retryPrompt());
    EXPECT_EQ(view->retryPrompt()->message()->text().toStdString(), *model->favoritesError());
    queued.clear();
    view->retryPrompt()->button()->click();
    ASSERT_TRUE(pumpUntil([&] { return model->favorites().has_value(); }));
    EXPECT_EQ(view->currentContent(), view->browser());
}

TEST_F(FavoritesViewTest, TheAdapterPassesTheModelTester) {
    showTree();
    QAbstractItemModelTester tester(view->gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->openFavoriteFolder("A");
    model->openFavoriteFolder("B");
    model->setFavoriteDirectoryID("no such folder");
    EXPECT_EQ(rows().rowCount(), 0);
    EXPECT_EQ(crumbs(), Strings{"お気に入り *"});
    model->setFavoriteDirectoryID(std::string(FavoriteTree::rootID));
    listBody = R"({"documents":[{"documentID":"3","documentVersion":2,"title":"Third doc"}]})";
    load();  // document 1 leaves the list: its row turns missing
    EXPECT_EQ(rows().row(rowOf("n1"))->kind, FavoriteRowKind::missing);
    favoritesBody = R"({"favorite":{"root":{"id":"root","kind":"directory","children":[]}}})";
    testing_support::runTask(model->reloadFavorites());
    EXPECT_EQ(rows().rowCount(), 0);
}
