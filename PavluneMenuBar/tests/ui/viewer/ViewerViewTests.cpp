// The page viewer's view over the real viewer model and library on a scripted service: its
// header per model state, Escape and Ctrl+S, the keys that scroll, pages asked at the screen's
// pixel width, the column scrolled over ten or ten thousand pages, and pages on screen after a
// refresh.
// Also run with QT_SCALE_FACTOR=2 (ctest: ..._scale2).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "DownloaderTestSupport.h"
#include "MenuBarTestSupport.h"
#include "RunTask.h"
#include "ui/viewer/DocumentViewerView.h"
#include "ui/viewer/PageColumn.h"
#include "ui/viewer/ViewerPage.h"
#include "viewer/DocumentViewerModel.h"
#include "viewer/ViewerLayout.h"

using pavlune::AnalyticsEvent;
using pavlune::DocumentViewerModel;
using pavlune::Json;
using pavlune::ui::DocumentViewerView;
using pavlune::ui::PageColumn;
using testing_support::runTask;

namespace {

std::string pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// An A4 page, one pixel a point: blue inside a 20 pt white margin.
std::string bluePage() {
    QImage image(595, 842, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 555, 802), QColor(0, 0, 255));
    painter.end();
    return pngOf(image);
}

class ViewerViewTest : public menubartest::DownloaderTestBase {
protected:
    ~ViewerViewTest() override {
        view.reset();
        for (auto& [key, gate] : gates) gate->open();
        menubartest::pumpUntil([&] { return !viewer || (!viewer->refreshing() && !viewer->saving()); });
    }

    // Document "7": each page its own content file, so that each fetch shows in the requests.
    void publish(int pages, const std::string& title = "Report", const std::vector<std::string>& sizes = {}) {
        Json list = Json::array();
        const std::string blue = bluePage();
        for (int i = 0; i < pages; ++i) {
            const std::string path = "content/page-" + std::to_string(i % 16) + ".png";
            list.push_back({{"pageIndex", i},
                            {"size", i < static_cast<int>(sizes.size()) ? sizes[static_cast<std::size_t>(i)] : "210x297mm"},
                            {"contentPath", path}});
            if (i < 16) storage[storageKey("7", path)] = blue;
        }
        documents["7"] = Json{{"title", title}, {"documentVersion", 3}, {"createdTime", 1}, {"pages", list}}.dump();
        listBody = Json{{"documents", {{{"documentID", "7"}, {"documentVersion", 3}, {"title", title}}}}}.dump();
        load();
    }

    // Opens the viewer in a 960 × 680 window; `ready` waits for the first load.
    DocumentViewerView& show(bool ready = true) {
        model->open(listed("7"), AnalyticsEvent::OpenFrom::all);
        viewer = model->viewer();
        view = std::make_unique<DocumentViewerView>(viewer, [this] {
            ++backs;
            model->closeViewer();
        });
        view->resize(960, 680);
        view->show();
        if (ready) {
            EXPECT_TRUE(menubartest::pumpUntil([&] { return viewer->document() || viewer->error(); }));
        }
        return *view;
    }

    PageColumn& column() {
        EXPECT_NE(view->pageColumn(), nullptr);
        return *view->pageColumn();
    }

    // Every page in view has its render.
    bool pagesInViewRendered() {
        const auto range = column().pagesInView();
        if (range.empty()) return false;
        for (int i = range.first; i < range.last; ++i)
            if (!viewer->renders().contains(i)) return false;
        return true;
    }

    // Paints the column now; whether any page in view showed its placeholder.
    bool placeholdersOnScreen() {
        column().viewport()->repaint();
        return !column().placeholdersPainted().empty();
    }

    std::shared_ptr<DocumentViewerModel> viewer;
    std::unique_ptr<DocumentViewerView> view;
    int backs = 0;
};

}  // namespace

TEST_F(ViewerViewTest, HeaderFollowsTheModel) {
    publish(2, "A & <b>B</b>");
    struct Case {
        std::string name;
        std::function<void()> arrange;  // after the viewer is shown
        bool hold;                                     // the first load waits
        std::string refresh;
        std::string save;
        bool enabled;
        std::string content;  // "pages", "error: <text>" or "preparing"
    };
    const std::vector<Case> cases = {
        {"preparing", {}, true, "↻  ドキュメントを更新", "↓  PDFとして保存", false, "preparing"},
        {"loaded", {}, false, "↻  ドキュメントを更新", "↓  PDFとして保存", true, "pages"},
        {"refreshing",
         [this] {
             gate("GET /documents/7");
             view->refreshButton()->click();
         },
         false, "↻  更新中…", "↓  PDFとして保存", false, "pages"},
        {"saving",
         [this] {
             files.answers.push_back(QString::fromStdString((folder.path() / "out.pdf").string()));
             gate("GET /documents/7");  // the export reads the document afresh
             view->saveButton()->click();
             ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->saving(); }));
         },
         false, "↻  ドキュメントを更新", "PDFを保存中…", false, "pages"},
        {"gone",
         {}, false, "↻  ドキュメントを更新", "↓  PDFとして保存", false,
         "error: このドキュメントはサーバー上に見つかりませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(library->clearCache());
        files.asked.clear();
        if (c.hold) gate("GET /documents/7");
        if (c.name == "gone") failFirst("GET /documents/7", {404, 404, 404});
        show(!c.hold);
        if (c.arrange) c.arrange();
        menubartest::pumpUntil([&] { return false; }, std::chrono::milliseconds(30));

        EXPECT_TRUE(view->backButton()->isEnabled());
        EXPECT_EQ(view->backButton()->text().toStdString(), "←  一覧に戻る");
        EXPECT_EQ(view->refreshButton()->text().toStdString(), c.refresh);
        EXPECT_EQ(view->saveButton()->text().toStdString(), c.save);
        EXPECT_EQ(view->refreshButton()->isEnabled(), c.enabled);
        EXPECT_EQ(view->saveButton()->isEnabled(), c.enabled);
        EXPECT_EQ(view->saveAction()->isEnabled(), c.enabled);
        // A title from outside is plain text.
        const auto* title = view->findChild<pavlune::ui::LinesLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text().toStdString(), "A & <b>B</b>");

        if (c.content == "pages") {
            EXPECT_EQ(view->currentContent(), view->pageColumn());
        } else if (c.content == "preparing") {
            EXPECT_EQ(view->pageColumn(), nullptr);
            bool found = false;
            for (auto* label : view->currentContent()->findChildren<QLabel*>())
                found = found || label->text().toStdString() == "表示を準備しています…";
            EXPECT_TRUE(found);
        } else {
            std::vector<std::string> texts;
            for (auto* label : view->currentContent()->findChildren<QLabel*>()) texts.push_back(label->text().toStdString());
            EXPECT_EQ(texts, std::vector<std::string>{c.content.substr(7)});
            auto* back = view->currentContent()->findChild<QPushButton*>();
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->text().toStdString(), "←  一覧に戻る");
            back->click();
            EXPECT_EQ(backs, 1);
            backs = 0;
        }

        // Ctrl+S does nothing while the save button is disabled; no second dialog while saving.
        const std::size_t asked = files.asked.size();
        view->saveAction()->trigger();
        menubartest::pumpUntil([&] { return false; }, std::chrono::milliseconds(20));
        EXPECT_EQ(files.asked.size(), asked + (c.enabled ? 1 : 0));

        view.reset();
        for (auto& [key, g] : gates) g->open();
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->refreshing() && !viewer->saving(); }));
        gates.clear();
        queued.clear();
        model->closeViewer();
    }
}

TEST_F(ViewerViewTest, EscapeGoesBackAndCtrlSSaves) {
    publish(1);
    show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return files.asked.size() == 1; }));  // answered with a cancel
    gate("GET /documents/7");
    view->refreshButton()->click();
    QTest::keyClick(view.get(), Qt::Key_S, Qt::ControlModifier);
    menubartest::pumpUntil([&] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(files.asked.size(), 1u);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(model->viewer(), nullptr);
}

TEST_F(ViewerViewTest, PagesScrollFromTheKeyboard) {
    publish(10);
    show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Loaded, the pages have the focus.
    ASSERT_EQ(QApplication::focusWidget(), view->pageColumn());
    const double page = column().viewport()->height();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double moved;
    };
    const std::vector<Case> cases = {
        {"page down", Qt::Key_PageDown, {}, page},  {"space", Qt::Key_Space, {}, page},
        {"down", Qt::Key_Down, {}, 40},              {"up", Qt::Key_Up, {}, -40},
        {"shift space", Qt::Key_Space, Qt::ShiftModifier, -page}, {"page up", Qt::Key_PageUp, {}, -page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double before = column().offset();
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        EXPECT_NEAR(column().offset() - before, c.moved, 1);
    }
    // A header button with the focus (its arrows move the focus) leaves the page keys to the pages.
    view->saveButton()->setFocus();
    QTest::keyClick(view->saveButton(), Qt::Key_PageDown);
    EXPECT_NEAR(column().offset(), page, 1);
}

TEST_F(ViewerViewTest, PagesAreAskedAtTheScreensPixelWidth) {
    publish(3);
    show();
    const double ratio = view->devicePixelRatioF();
    ASSERT_GE(column().viewport()->width(), 868);
    const auto pixels = static_cast<int>(std::floor(std::max(ratio, 1.0) * 820));
    EXPECT_EQ(column().pageLayout().pixelWidth(), pixels);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return pagesInViewRendered(); }));
    EXPECT_EQ(viewer->renders().at(0).width(), pixels);

    // The white frame of the first page, along a line through its top margin.
    const QImage shot = column().viewport()->grab().toImage();
    ASSERT_EQ(shot.width(), std::lround(column().viewport()->width() * ratio));
    const int y = static_cast<int>(std::lround((column().pageLayout().pageRect(0).top() + 5) * ratio));
    int white = 0, longest = 0;
    for (int x = 0; x < shot.width(); ++x) {
        white = shot.pixelColor(x, y) == QColor(Qt::white) ? white + 1 : 0;
        longest = std::max(longest, white);
    }
    EXPECT_EQ(longest, std::lround(820 * ratio));
    // Inside the margin the page's own blue, drawn as it was rendered.
    const int middle = static_cast<int>(std::lround(column().pageLayout().pageRect(0).center().x() * ratio));
    EXPECT_EQ(shot.pixelColor(middle, static_cast<int>(std::lround(200 * ratio))), QColor(0, 0, 255));
}

// A page glimpsed on the way may not be fetched at all (its render waits for the view to settle);
// none is fetched twice, and the pages in view at the end are there.
TEST_F(ViewerViewTest, ScrollingToTheEndAndBackFetchesNoFileTwice) {
    publish(10);
    show();
    std::size_t mostRenders = 0;
    // Tied to the view, so that it ends with the test.
    QObject::connect(viewer.get(), &DocumentViewerModel::rendersChanged, view.get(),
                     [&] { mostRenders = std::max(mostRenders, viewer->renders().size()); });
    PageColumn& c = column();
    const double end = c.pageLayout().extent();
    std::set<int> seen;
    const auto step = [&](double offset) {
        c.scrollToOffset(offset);
        menubartest::pumpUntil([&] { return false; }, std::chrono::milliseconds(5));
        const auto range = c.pagesInView();
        for (int i = range.first; i < range.last; ++i) seen.insert(i);
    };
    for (double offset = 0; offset < end; offset += 300) step(offset);
    for (double offset = end; offset > -300; offset -= 300) step(offset);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->requested().empty() && pagesInViewRendered(); }));
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_LE(mostRenders, DocumentViewerModel::maxRenders);
    EXPECT_EQ(c.pagesInView().first, 0);
    EXPECT_FALSE(placeholdersOnScreen());
    const auto range = c.pagesInView();
    for (int i = 0; i < 10; ++i) {
        const std::size_t fetched = countOf(storageKey("7", "content/page-" + std::to_string(i) + ".png"));
        if (i >= range.first && i < range.last) {
            EXPECT_EQ(fetched, 1u) << i;
        } else {
            EXPECT_LE(fetched, 1u) << i;
        }
    }
}

// A drag while no page's file arrives: the pages passed are withdrawn as they leave, so what is
// still asked for is what is in view.
TEST_F(ViewerViewTest, PagesThatLeaveTheViewAreWithdrawn) {
    publish(10);
    for (int i = 0; i < 10; ++i) gate(storageKey("7", "content/page-" + std::to_string(i) + ".png"));
    show();
    PageColumn& c = column();
    for (double offset = 0; offset < c.pageLayout().extent(); offset += 300) {
        c.scrollToOffset(offset);
        testing_support::drainEvents();
    }
    std::set<int> inView;
    const auto range = c.pagesInView();
    for (int i = range.first; i < range.last; ++i) inView.insert(i);
    EXPECT_EQ(std::set<int>(viewer->requested().begin(), viewer->requested().end()), inView);
    EXPECT_TRUE(inView.contains(9));
    for (int i = 0; i < 10; ++i) gate(storageKey("7", "content/page-" + std::to_string(i) + ".png")).open();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->requested().empty() && pagesInViewRendered(); }));
}

TEST_F(ViewerViewTest, PagesInViewAreAskedAgainAfterARefresh) {
    publish(10);
    show();
    column().scrollToOffset(column().pageLayout().pageRect(4).top() - 100);
    ASSERT_TRUE(menubartest::pumpUntil([&] { return pagesInViewRendered(); }));
    EXPECT_FALSE(placeholdersOnScreen());
    view->refreshButton()->click();
    ASSERT_TRUE(menubartest::pumpUntil([&] { return !viewer->refreshing(); }));
    EXPECT_TRUE(menubartest::pumpUntil([&] { return pagesInViewRendered() && !placeholdersOnScreen(); },
                                       std::chrono::seconds(10)));
    EXPECT_TRUE(column().pagesInView().contains(4));
}

TEST_F(ViewerViewTest, TenThousandPagesScrollToTheLast) {
    std::vector<std::string> sizes(10'000, "210x297mm");
    sizes[1] = "1x5000mm";
    publish(10'000, "Long", sizes);
    show();
    PageColumn& c = column();
    EXPECT_DOUBLE_EQ(c.pageLayout().pageRect(1).height(), 20 * 820);
    EXPECT_LT(c.verticalScrollBar()->maximum(), INT_MAX);
    EXPECT_LE(c.viewport()->height(), 680);
    c.verticalScrollBar()->setValue(c.verticalScrollBar()->maximum());
    EXPECT_TRUE(c.pagesInView().contains(9999));
    ASSERT_TRUE(menubartest::pumpUntil([&] { return viewer->renders().contains(9999); }));
    EXPECT_FALSE(placeholdersOnScreen());
}

TEST_F(ViewerViewTest, ScrolledPixelsMatchAWholePaint) {
    publish(3);
    show();
    PageColumn& c = column();
    // Renders of the first three pages, then back to the top.
    for (int page : {1, 2, 0}) {
        c.scrollToOffset(c.pageLayout().pageRect(page).top());
        ASSERT_TRUE(menubartest::pumpUntil([&] { return pagesInViewRendered(); })) << page;
    }
    menubartest::pumpUntil([&] { return false; }, std::chrono::milliseconds(30));
    QScreen* screen = view->screen();
    const auto shown = [&] { return screen->grabWindow(view->winId()).toImage(); };
    // Only the window's next frame between moves: what was on screen is moved, the strip that
    // came into view painted. Steps of whole points cross the pages' gaps and shadows; a jump
    // and a move by a fraction of a point paint the whole view.
    const double gap = c.pageLayout().pageRect(1).top();
    for (const double offset : {37.0, 74.0, gap - 300, gap - 263, gap - 226, gap - 189, gap + 0.5, gap + 37.5, gap - 2.5,
                                gap - 39.5, 90.0, 53.0, 16.0, 0.0}) {
        c.scrollToOffset(offset);
        QCoreApplication::sendPostedEvents(view.get(), QEvent::UpdateRequest);
        const QImage moved = shown();
        c.viewport()->repaint();
        EXPECT_EQ(moved, shown()) << offset;
    }
}

TEST(ViewerPageTest, RenderOfTheDeviceSizeIsCopiedPixelForPixel) {
    struct Case {
        double ratio;
        QPointF shift;  // the painter's own translation
        QSize image;    // the render's size in pixels
        bool exact;
    };
    const QRectF frame(10, 20, 40, 30);
    for (const Case& c : std::vector<Case>{{1, {}, {40, 30}, true},
                                           {2, {}, {80, 60}, true},
                                           {2, {3.5, 7}, {80, 60}, true},
                                           {2, {}, {40, 30}, false}}) {
        SCOPED_TRACE(c.ratio);
        SCOPED_TRACE(c.shift.x());
        // A one-pixel checker: any scaling or a shift by a pixel shows.
        QImage render(c.image, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < render.height(); ++y)
            for (int x = 0; x < render.width(); ++x) render.setPixel(x, y, (x + y) % 2 ? 0xFF0000FF : 0xFFFFFF00);
        QImage target(QSize(80, 70) * c.ratio, QImage::Format_RGB32);
        target.setDevicePixelRatio(c.ratio);
        target.fill(Qt::black);
        QPainter painter(&target);
        painter.translate(c.shift);
        const pavlune::ui::ViewerPage page{0, nullptr, &render, frame.width()};
        page.paint(painter, frame, 0, QPalette());
        painter.end();
        const QPoint origin = ((frame.topLeft() + c.shift) * c.ratio).toPoint();
        if (c.exact) {
            EXPECT_EQ(target.copy(QRect(origin, c.image)).convertToFormat(render.format()), render);
            EXPECT_EQ(target.pixel(origin - QPoint(1, 1)), 0xFF000000u);  // nothing past the frame
        } else {
            // Scaled over the whole frame, smoothly: every pixel somewhere between the two colours.
            const QImage drawn = target.copy(QRect(origin, (frame.size() * c.ratio).toSize()));
            EXPECT_NE(drawn.pixel(0, 0), 0xFF000000u);
            EXPECT_NE(drawn.pixel(drawn.width() - 1, drawn.height() - 1), 0xFF000000u);
            EXPECT_NE(drawn.convertToFormat(render.format()).scaled(c.image), render);
        }
    }
}
