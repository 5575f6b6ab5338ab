// The page viewer's model on the real library: the render cache, late results after a refresh,
// save and refresh excluding each other, load failures and the close event.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "DownloaderTestSupport.h"
#include "HandwritingFixtures.h"
#include "MenuBarTestSupport.h"
#include "ScopedVariable.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "viewer/DocumentViewerModel.h"

using pavlune::AnalyticsEvent;
using pavlune::DocumentViewerModel;
using testing_support::readFile;
using testing_support::runTask;
namespace fs = std::filesystem;

namespace {

class DocumentViewerModelTest : public menubartest::DownloaderTestBase {
protected:
    DocumentViewerModelTest() {
        const fs::path content = folder.path() / "content.pdf";
        std::vector<pavlune::testkit::handwriting::RawPage> raw;
        pavlune::Json pages = pavlune::Json::array();
        for (int i = 0; i < 7; ++i) {
            raw.push_back({"0 0 595 842", std::nullopt, std::nullopt, "0 0 1 rg 10 10 50 50 re f"});
            pages.push_back({{"pageIndex", i}, {"size", "210x297mm"}, {"contentPath", "content/content.pdf"},
                             {"locationInContent", i}});
        }
        pavlune::testkit::handwriting::writeRawPdf(content, raw);
        storage[storageKey("7", "content/content.pdf")] = readFile(content);
        documents["7"] =
            pavlune::Json{{"title", "Report"}, {"documentVersion", 3}, {"createdTime", 1}, {"pages", pages}}.dump();
        listBody = R"({"documents":[{"documentID":"7","documentVersion":3,"title":"Report","pageCount":7}]})";
        load();
    }

    DocumentViewerModel& openViewer() {
        model->open(listed("7"), AnalyticsEvent::OpenFrom::all);
        viewer = model->viewer();
        EXPECT_TRUE(menubartest::pumpUntil([&] { return viewer->document() || viewer->error(); }));
        return *viewer;
    }
    void showPage(int position, int width = 100) {
        viewer->pageAppeared(position, width);
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->requested().contains(position); }));
    }
    std::set<int> renderedPositions() const {
        std::set<int> positions;
        for (const auto& [position, image] : viewer->renders()) positions.insert(position);
        return positions;
    }
    std::string lastParameter(const std::string& event, const std::string& key) const {
        const auto calls = sink->calls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->name == event) return it->parameters.at(key);
        }
        return "(none)";
    }

    std::shared_ptr<DocumentViewerModel> viewer;
};

}  // namespace

TEST_F(DocumentViewerModelTest, KeepsTheSixMostRecentRenders) {
    openViewer();
    for (int i = 0; i < 7; ++i) showPage(i);
    EXPECT_EQ(renderedPositions(), (std::set<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(eventCount("viewer_ready"), 1);
    // Page 0 again is rendered anew; the least recent (1) goes.
    showPage(0);
    EXPECT_EQ(renderedPositions(), (std::set<int>{0, 2, 3, 4, 5, 6}));
    // A position outside the document does nothing and is not counted.
    viewer->pageAppeared(-1, 100);
    viewer->pageAppeared(7, 100);
    model->closeViewer();
    EXPECT_EQ(lastParameter("viewer_close", "viewed_all"), "true");
    EXPECT_EQ(model->viewer(), nullptr);
}

// A drag over pages while the library's worker is busy (held here as by a long export): the pages
// passed are withdrawn before they reach the worker, the page stopped on is drawn.
TEST_F(DocumentViewerModelTest, APageScrolledPastIsWithdrawnAndNeverRendered) {
    using pavlune::PdfWorkerQueue;
    openViewer();
    showPage(0);  // the content in the cache, the worker started
    PdfWorkerQueue& queue = PdfWorkerQueue::shared();
    std::promise<void> entered;
    std::promise<void> door;
    std::shared_future<void> opened = door.get_future().share();
    auto held = queue.run(PdfWorkerQueue::Lane::library, PdfWorkerQueue::Turn::inOrder, {},
                          [&entered, opened](pavlune::PdfWorkerClient&) {
                              entered.set_value();
                              opened.wait();
                          });
    entered.get_future().wait();
    for (int page = 1; page <= 5; ++page) viewer->pageAppeared(page, 100);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return queue.waiting(PdfWorkerQueue::Lane::library) == 5; }));
    for (int page = 1; page <= 4; ++page) viewer->pageLeft(page);
    EXPECT_EQ(queue.waiting(PdfWorkerQueue::Lane::library), 1u);
    EXPECT_EQ(viewer->requested(), std::set<int>{5});
    door.set_value();
    runTask(std::move(held));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->requested().empty(); }));
    EXPECT_EQ(renderedPositions(), (std::set<int>{0, 5}));
    // A page that comes back is asked for again.
    showPage(2);
    EXPECT_EQ(renderedPositions(), (std::set<int>{0, 2, 5}));
}

TEST_F(DocumentViewerModelTest, ARenderIsAsWideAsAsked) {
    openViewer();
    showPage(0, 600);
    ASSERT_TRUE(viewer->renders().contains(0));
    EXPECT_EQ(viewer->renders().at(0).size(), QSize(600, 849));
}

TEST_F(DocumentViewerModelTest, ARefreshDropsLateResults) {
    openViewer();
    gate(storageKey("7", "content/content.pdf"));
    viewer->pageAppeared(0, 100);
    ASSERT_TRUE(menubartest::pumpUntil(
        [&] { return gate(storageKey("7", "content/content.pdf")).waiting() == 1; }));
    viewer->refresh();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->refreshing(); }));
    EXPECT_TRUE(viewer->requested().empty());
    gate(storageKey("7", "content/content.pdf")).open();
    menubartest::idleFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(viewer->renders().empty());
    // The page is fetched again when it next comes into view.
    showPage(0);
    EXPECT_TRUE(viewer->renders().contains(0));
}

TEST_F(DocumentViewerModelTest, SaveAndRefreshExcludeEachOther) {
    openViewer();
    const fs::path out = folder.path() / "saved.pdf";
    files.answers.push_back(QString::fromStdString(out.string()));
    gate("GET /documents/7");  // the export reads the document afresh
    viewer->save();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->saving(); }));
    viewer->refresh();
    EXPECT_FALSE(viewer->refreshing());
    // Closed while saving: the save still ends, and reveals its file.
    model->closeViewer();
    gate("GET /documents/7").open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->saving(); }));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(workspace.revealed, QStringList{QString::fromStdString(out.string())});
    EXPECT_EQ(eventCount("download_pdf"), 1);
}

TEST_F(DocumentViewerModelTest, LoadFailures) {
    struct Case {
        std::string name;
        int status;
        bool refresh;
        std::string error;  // the viewer's error
        std::string alert;  // the failure alert, "" for none
    };
    const std::vector<Case> cases = {
        {"first load, gone", 404, false, "このドキュメントはサーバー上に見つかりませんでした。", ""},
        {"first load, other", 500, false, "ドキュメントを表示できませんでした", ""},
        {"refresh, gone", 404, true, "", "このドキュメントはサーバー上に見つかりませんでした。"},
        {"refresh, other", 500, true, "", "ドキュメントを更新できませんでした"},
    };
    for (const Case& c : cases) {
        const std::size_t alertsBefore = alerts.requests().size();
        if (!c.refresh) failFirst("GET /documents/7", {c.status, c.status, c.status});
        library->clearCache();
        openViewer();
        if (c.refresh) {
            failFirst("GET /documents/7", {c.status});
            viewer->refresh();
            ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->refreshing(); })) << c.name;
            EXPECT_TRUE(viewer->document().has_value()) << c.name;  // the pages stay
        }
        EXPECT_EQ(viewer->error().value_or(""), c.error) << c.name;
        if (c.alert.empty()) {
            EXPECT_EQ(alerts.requests().size(), alertsBefore) << c.name;
        } else {
            ASSERT_EQ(alerts.requests().size(), alertsBefore + 1) << c.name;
            EXPECT_EQ(alerts.requests().back().message.toStdString(), c.alert) << c.name;
        }
        queued.clear();
    }
    // Closing after a failed first load counts the list's page count.
    library->clearCache();
    failFirst("GET /documents/7", {404});
    openViewer();
    model->closeViewer();
    EXPECT_EQ(lastParameter("viewer_close", "viewed_all"), "false");
}

TEST_F(DocumentViewerModelTest, AnExpiredSignInIsReread) {
    library->clearCache();
    failFirst("GET /documents/7", {401});
    failFirst("POST /login/refresh", {401});
    account->signOutOnRefresh = true;
    model->open(listed("7"), AnalyticsEvent::OpenFrom::all);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return account->refreshes == 1; }));
    // The sign-out dropped the viewer of the old account; its task ended on the model it held.
    menubartest::idleFor(std::chrono::milliseconds(20));
    EXPECT_EQ(model->viewer(), nullptr);
}

TEST_F(DocumentViewerModelTest, HeaderLine) {
    const ScopedVariable language("LANGUAGE", "ja");
    const ScopedVariable zone("TZ", "UTC");
    ::tzset();
    openViewer();
    EXPECT_EQ(viewer->metaText(), "7 ページ  ·  作成 1970/01/01 0:00  ·  更新 —");
}
