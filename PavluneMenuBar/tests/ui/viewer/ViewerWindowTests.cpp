// The page viewer inside the downloader window: it replaces header, content and footer while the
// model has a viewer; back (its button or Escape) returns to the same tab, search, sort and
// selection; the favourites tab shows the favourites browser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DownloaderTestSupport.h"
#include "MenuBarTestSupport.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/downloader/FavoritesView.h"
#include "ui/viewer/DocumentViewerView.h"
#include "viewer/DocumentViewerModel.h"

using namespace pavlune;
using menubartest::pumpUntil;

namespace {

class ViewerWindowTest : public menubartest::DownloaderTestBase {
protected:
    // The list and the three documents are scripted before the window exists, so that whatever it
    // loads finds them. The wait uses EXPECT because an ASSERT returns from its function, which a
    // constructor does not allow.
    ViewerWindowTest() {
        listBody = R"({"documents":[
            {"documentID":"1","documentVersion":2,"title":"Report 1","createdTime":300},
            {"documentID":"2","documentVersion":2,"title":"Report 2","createdTime":200},
            {"documentID":"3","documentVersion":2,"title":"Memo","createdTime":100}]})";
        for (const char* id : {"1", "2", "3"}) documents[id] = testing_support::propertyJSON(2);
        window = std::make_unique<DocumentDownloaderView>(*model, [](QWidget*) {});
        window->show();
        EXPECT_TRUE(pumpUntil([&] { return !model->loading() && model->documents().size() == 3; }));
    }

    // Null both when no viewer widget is there and when the widget is of another type, so one null
    // check in a test covers both.
    ui::DocumentViewerView* viewerView() const { return qobject_cast<ui::DocumentViewerView*>(window->viewerWidget()); }

    // Destroyed before the members of the base class, so the window never outlives the model it
    // was given by reference.
    std::unique_ptr<DocumentDownloaderView> window;
};

}  // namespace

TEST_F(ViewerWindowTest, BackReturnsToTheSameBrowser) {
    EXPECT_NE(qobject_cast<FavoritesView*>(window->favoritesContent()), nullptr);
    model->setSearch("Report");
    model->setSort(DocumentSortMode::name);
    model->click(listed("1"), {});
    model->click(listed("2"), {true, false});
    const auto selection = model->selection();
    // Read after the sort was set, so the later comparison is with the chosen mode's entry and not
    // the one the window started with.
    const int sortIndex = window->sortMenu()->currentIndex();

    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct Way {
        const char* name;
        std::function<void()> back;
    };
    // Each way looks up the view when it is called, not when the list is built: every pass opens a
    // new viewer. Both run in the same window, so the second pass starts from the state the first
    // one came back to.
    const std::vector<Way> ways = {
        {"back button", [this] { viewerView()->backButton()->click(); }},
        {"Escape", [this] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        model->open(listed("2"), AnalyticsEvent::OpenFrom::all);
        ASSERT_NE(viewerView(), nullptr);
        EXPECT_TRUE(viewerView()->isVisible());
        EXPECT_FALSE(window->browser()->isVisible());
        EXPECT_FALSE(window->searchField()->isVisible());
        EXPECT_FALSE(window->statusLabel()->isVisible());
        ASSERT_TRUE(pumpUntil([&] { return viewerView()->model()->document().has_value(); }));

        // A QPointer turns null when its widget is destroyed, so the deletion can be watched
        // without touching a dangling pointer.
        QPointer<QWidget> gone = viewerView();
        way.back();
        EXPECT_EQ(model->viewer(), nullptr);
        // The view goes once its own handler has returned.
        ASSERT_TRUE(pumpUntil([&] {
            // Deferred deletions are sent by hand because processing events outside a running
            // event loop may leave them queued, and the wait would then run out with the view
            // still alive.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone.isNull();
        }));
        EXPECT_TRUE(window->browser()->isVisible());
        EXPECT_EQ(model->tab(), DocumentDownloaderModel::Tab::documents);
        EXPECT_EQ(window->searchField()->text(), QStringLiteral("Report"));
        EXPECT_EQ(window->sortMenu()->currentIndex(), sortIndex);
        // The search and both clicks were made once, before the loop, so equality here means that
        // neither opening nor closing the viewer changed the selection.
        EXPECT_EQ(model->selection(), selection);
    }

    // From the favourites tab, back returns to it.
    model->selectTab(DocumentDownloaderModel::Tab::favorites);
    model->open(listed("3"), AnalyticsEvent::OpenFrom::favoriteRoot);
    ASSERT_NE(viewerView(), nullptr);
    viewerView()->backButton()->click();
    // The passes above ended on the documents tab; a return that always chose that tab would pass
    // them and fail here.
    EXPECT_EQ(model->tab(), DocumentDownloaderModel::Tab::favorites);
    EXPECT_TRUE(window->favoritesContent()->isVisible());
}
