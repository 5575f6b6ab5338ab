// The downloader window, offscreen, over the real model and library and a scripted service:
// clicks, keys and selection, the busy state, the context menu, refresh and retry, the grid
// adapter under a model tester, the rename sheet, texts from outside, the file dialog, and the
// tile's dates in the desktop's font.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <functional>
#include <memory>

#include "DialogFileChooser.h"
#include "DownloaderTestSupport.h"
#include "MenuBarTestSupport.h"
#include "MessageBoxAlertLayout.h"
#include "ScopedVariable.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/downloader/DocumentGridModel.h"
#include "ui/downloader/DocumentGridView.h"
#include "ui/downloader/DocumentMenu.h"
#include "ui/downloader/DocumentTile.h"
#include "ui/downloader/RenameDocumentSheet.h"
#include "ui/downloader/RetryPrompt.h"
#include "ui/downloader/SignInPrompt.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Toolkit.h"
#include "viewer/DocumentViewerModel.h"

using namespace pavlune;
using menubartest::pumpUntil;
using testing_support::drainEvents;

namespace {

class DownloaderWindowTest : public menubartest::DownloaderTestBase {
protected:
    DownloaderWindowTest() {
        listBody = R"({"documents":[
            {"documentID":"1","documentVersion":2,"title":"<b>x</b>","createdTime":600},
            {"documentID":"2","documentVersion":2,"title":"R&D","createdTime":500},
            {"documentID":"3","documentVersion":2,"title":"Report 3","createdTime":400},
            {"documentID":"4","documentVersion":2,"title":"Report 4","createdTime":300},
            {"documentID":"5","documentVersion":2,"title":"Report 5","createdTime":200},
            {"documentID":"6","documentVersion":2,"title":"Report 6","createdTime":100}]})";
        // Document 1 has no property file: its thumbnail fails.
        for (int n = 2; n <= 6; ++n) {
            const std::string id = std::to_string(n);
            documents[id] = testing_support::propertyJSON(2, n == 2 ? "R&D" : "Report " + id);
        }
        view = std::make_unique<DocumentDownloaderView>(*model, [this](QWidget*) { ++signIns; });
    }

    void showAndLoad() {
        view->show();
        ASSERT_TRUE(pumpUntil([&] { return !model->loading() && model->documents().size() == 6; }));
        ASSERT_TRUE(pumpUntil([&] { return thumbnailsAnswered(); }));
        drainEvents();
    }
    bool thumbnailsAnswered() const {
        if (model->thumbnails().size() < model->documents().size()) return false;
        for (const auto& [id, tile] : model->thumbnails())
            if (tile.kind == TileState::loading) return false;
        return true;
    }
    void waitIdle() { ASSERT_TRUE(pumpUntil([&] { return !model->operation().has_value(); })); }

    DocumentGridView& grid() const { return *view->grid(); }
    QPoint centre(int row) const { return grid().visualRect(view->gridModel()->index(row)).center(); }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(grid().viewport(), Qt::LeftButton, modifiers, centre(row));
    }
    std::set<std::string> selection() const { return model->selection(); }

    int signIns = 0;
    std::unique_ptr<DocumentDownloaderView> view;
};

using Ids = std::set<std::string>;

}  // namespace

TEST_F(DownloaderWindowTest, ClicksSelectAndAClickBetweenTilesClears) {
    showAndLoad();
    click(0, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    click(4, Qt::ShiftModifier);
    EXPECT_EQ(selection(), (Ids{"3", "4", "5"}));
    // The anchor stayed on 3.
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(selection(), (Ids{"3", "4"}));

    // Between the first two tiles: no selection and no anchor left.
    const QRect first = grid().visualRect(view->gridModel()->index(0));
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, QPoint(first.right() + 10, first.center().y()));
    EXPECT_TRUE(selection().empty());
    click(1, Qt::ShiftModifier);
    EXPECT_EQ(selection(), Ids{"2"});

    // A secondary click keeps the selection, whichever tile it is on.
    click(0, Qt::ControlModifier);
    QTest::mouseClick(grid().viewport(), Qt::RightButton, {}, centre(3));
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre(3), grid().viewport()->mapToGlobal(centre(3)));
    QApplication::sendEvent(grid().viewport(), &event);
    ASSERT_NE(view->contextMenu(), nullptr);
    EXPECT_EQ(view->contextMenu()->targets().size(), 1u);
    EXPECT_NE(view->contextMenu()->action(DocumentMenuEntry::open), nullptr);
    EXPECT_EQ(selection(), (Ids{"1", "2"}));
    // Over a tile of the selection: the selection, without open or rename.
    DocumentMenu* menu = view->showContextMenu(1, {});
    EXPECT_EQ(menu->targets().size(), 2u);
    EXPECT_EQ(menu->action(DocumentMenuEntry::open), nullptr);
    EXPECT_EQ(menu->action(DocumentMenuEntry::rename), nullptr);
    EXPECT_EQ(selection(), (Ids{"1", "2"}));
    menu->close();
}

TEST_F(DownloaderWindowTest, BusyMeansTilesMenusAndFooterDoNothing) {
    showAndLoad();
    click(0);
    click(1, Qt::ControlModifier);
    EXPECT_TRUE(view->downloadButton()->isVisible());
    EXPECT_TRUE(view->deleteButton()->isEnabled());
    EXPECT_FALSE(view->hintLabel()->isVisible());
    EXPECT_EQ(view->statusLabel()->text(), "2件選択中");

    gate("DELETE /documents/1");
    alerts.press("削除");
    model->deleteDocuments(model->selectedDocuments());
    ASSERT_TRUE(pumpUntil([&] { return model->operation().has_value(); }));
    EXPECT_EQ(view->statusLabel()->text(), "削除中...");
    EXPECT_TRUE(view->footerSpinner()->isVisible());
    EXPECT_FALSE(view->downloadButton()->isEnabled());
    EXPECT_FALSE(view->deleteButton()->isEnabled());

    click(4);
    click(5, Qt::ShiftModifier);
    QTest::mouseDClick(grid().viewport(), Qt::LeftButton, {}, centre(4));
    EXPECT_EQ(selection(), (Ids{"1", "2"}));
    EXPECT_EQ(model->viewer(), nullptr);
    DocumentMenu* menu = view->showContextMenu(4, {});
    for (QAction* action : menu->actions()) EXPECT_FALSE(action->isEnabled() && !action->isSeparator()) << action->text().toStdString();
    menu->close();

    gate("DELETE /documents/1").open();
    waitIdle();
    EXPECT_TRUE(view->deleteButton()->isHidden() || view->deleteButton()->isEnabled());
}

TEST_F(DownloaderWindowTest, ReloadThumbnailOpenAndRefresh) {
    showAndLoad();
    ASSERT_EQ(model->thumbnails().at("1").kind, TileState::failed);
    const std::size_t asked = countOf("GET /documents/1");
    DocumentMenu* menu = view->showContextMenu(0, {});
    ASSERT_NE(menu->action(DocumentMenuEntry::reloadThumbnail), nullptr);
    menu->action(DocumentMenuEntry::reloadThumbnail)->trigger();
    ASSERT_TRUE(pumpUntil([&] { return model->thumbnails().at("1").kind == TileState::failed; }));
    EXPECT_EQ(countOf("GET /documents/1"), asked + 1);
    menu->close();

    QTest::mouseDClick(grid().viewport(), Qt::LeftButton, {}, centre(2));
    ASSERT_NE(model->viewer(), nullptr);
    EXPECT_TRUE(view->viewerSlot()->isVisible());
    EXPECT_FALSE(view->browser()->isVisible());
    view->backAction()->trigger();
    EXPECT_EQ(model->viewer(), nullptr);
    EXPECT_TRUE(view->browser()->isVisible());

    ASSERT_TRUE(view->refreshButton()->isEnabled());
    gate("GET /documents");
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(eventCount("refresh_documents"), 1);
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    EXPECT_EQ(view->statusLabel()->text(), "一覧を更新中...");
    EXPECT_EQ(view->documentsContentWidget(), view->grid());
    gate("GET /documents").open();
    ASSERT_TRUE(pumpUntil([&] { return !model->loading(); }));
    QTest::mouseClick(view->refreshButton(), Qt::LeftButton);
    EXPECT_EQ(eventCount("refresh_documents"), 2);
    ASSERT_TRUE(pumpUntil([&] { return !model->loading(); }));
}

TEST_F(DownloaderWindowTest, AFailedFirstLoadOffersARetryThatLogsNothing) {
    failFirst("GET /documents", {500});
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return model->loadError().has_value() && !model->loading(); }));
    EXPECT_EQ(view->documentsContentWidget(), view->retryPrompt());
    EXPECT_EQ(view->retryPrompt()->message()->text(), "ドキュメント一覧を取得できませんでした");
    QTest::mouseClick(view->retryPrompt()->button(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !model->loading() && model->documents().size() == 6; }));
    EXPECT_EQ(view->documentsContentWidget(), view->grid());
    EXPECT_EQ(eventCount("refresh_documents"), 0);

    // Signed out: the prompt, whatever the model holds, and no refresh.
    account->setAccountID(std::nullopt);
    EXPECT_EQ(view->documentsContentWidget(), view->signInPrompt());
    EXPECT_FALSE(view->refreshButton()->isEnabled());
}

TEST_F(DownloaderWindowTest, TheGridAdapterStaysConsistent) {
    QAbstractItemModelTester tester(view->gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(view->gridModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    showAndLoad();
    EXPECT_EQ(view->gridModel()->rowCount(), 6);
    // The thumbnails arrived as changes of their rows, not as resets.
    EXPECT_EQ(resets, 1);
    click(0);
    EXPECT_EQ(resets, 1);

    QTest::keyClicks(view->searchField(), "rep");
    EXPECT_EQ(model->search(), "rep");
    EXPECT_EQ(view->gridModel()->rowCount(), 4);

    // The sort menu acts on the user's choice only; showing the model's order logs nothing.
    view->sortMenu()->setCurrentIndex(2);
    emit view->sortMenu()->activated(2);
    EXPECT_EQ(model->sort(), DocumentSortMode::name);
    EXPECT_EQ(eventCount("change_setting"), 1);
    model->setSort(DocumentSortMode::newest);
    EXPECT_EQ(view->sortMenu()->currentIndex(), 0);
    EXPECT_EQ(eventCount("change_setting"), 2);

    alerts.press("削除");
    model->deleteDocuments({listed("3")});
    waitIdle();
    EXPECT_EQ(view->gridModel()->rowCount(), 3);

    account->setAccountID("account-b");
    ASSERT_TRUE(pumpUntil([&] { return !model->loading() && !model->documents().empty(); }));
    drainEvents();
}

TEST_F(DownloaderWindowTest, RenameSheet) {
    showAndLoad();
    model->setRenaming(listed("3"));
    RenameDocumentSheet* sheet = view->renameSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->field()->text(), "Report 3");
    EXPECT_FALSE(sheet->hint()->isVisibleTo(sheet));

    sheet->field()->setText("  ");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->hint()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    EXPECT_FALSE(model->operation().has_value());

    sheet->field()->setText("  New  ");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return view->renameSheet() == nullptr; }));
    EXPECT_FALSE(model->renaming().has_value());
    waitIdle();
    ASSERT_EQ(countOf("PUT /documents/3"), 1u);
    for (const auto& request : transport->requests) {
        if (keyOf(request) == "PUT /documents/3") {
            EXPECT_TRUE(request.body->contains("\"New\"")) << request.body->toStdString();
        }
    }

    // Escape: closed, nothing sent.
    model->setRenaming(listed("4"));
    ASSERT_NE(view->renameSheet(), nullptr);
    QTest::keyClick(view->renameSheet()->field(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return view->renameSheet() == nullptr; }));
    EXPECT_FALSE(model->renaming().has_value());

    // Another account: the sheet goes away.
    model->setRenaming(listed("5"));
    ASSERT_NE(view->renameSheet(), nullptr);
    account->setAccountID("account-b");
    ASSERT_TRUE(pumpUntil([&] { return view->renameSheet() == nullptr; }));
    EXPECT_EQ(countOf("PUT /documents/4") + countOf("PUT /documents/5"), 0u);
    ASSERT_TRUE(pumpUntil([&] { return !model->loading(); }));
}

TEST_F(DownloaderWindowTest, TitlesFromTheServiceAreShownAsTheyAre) {
    showAndLoad();
    for (const auto& [row, title] : {std::pair{0, "<b>x</b>"}, std::pair{1, "R&D"}}) {
        const QRectF tile(grid().visualRect(view->gridModel()->index(row)));
        const QString tip = grid().toolTipAt(DocumentTile::titleRect(tile).center().toPoint());
        QTextDocument rendered;
        rendered.setHtml(tip);
        EXPECT_EQ(rendered.toPlainText(), QString::fromUtf8(title));
        EXPECT_TRUE(grid().toolTipAt(DocumentTile::cardRect(tile).center().toPoint()).isEmpty());
    }

    model->setRenaming(listed("1"));
    ASSERT_NE(view->renameSheet(), nullptr);
    EXPECT_EQ(view->renameSheet()->field()->text(), "<b>x</b>");
    view->renameSheet()->reject();
    ASSERT_TRUE(pumpUntil([&] { return view->renameSheet() == nullptr; }));

    alerts.press("キャンセル");
    model->deleteDocuments({listed("2")});
    ASSERT_TRUE(pumpUntil([&] { return alerts.requests().size() == 1; }));
    std::unique_ptr<QMessageBox> box(makeAlertBox(alerts.requests()[0]));
    EXPECT_TRUE(alerts.requests()[0].informativeText.contains("「R&D」"));
    const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui::literalMnemonic("R&D"), "R&&D");
}

TEST(DownloaderWindowFileDialog, SavesUnderTheTypedNameWithTheSuffix) {
    QWidget window;
    window.show();
    QTemporaryDir folder;
    DialogFileChooser chooser([&window] { return &window; });
    // The dialog open now (an answered one lingers until its deferred deletion).
    auto dialogOf = [&window]() -> QFileDialog* {
        for (QFileDialog* dialog : window.findChildren<QFileDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };

    auto saved = chooser.chooseSaveFile("保存", "x.pdf", "application/pdf");
    QFileDialog* dialog = dialogOf();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"PDF (*.pdf)"});
    EXPECT_EQ(dialog->defaultSuffix(), "pdf");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    dialog->setDirectory(folder.path());
    dialog->selectFile("my report");
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(testing_support::runTask(std::move(saved)), folder.path() + "/my report.pdf");

    auto cancelled = chooser.chooseSaveFile("保存", "x.pdf", "application/pdf");
    ASSERT_TRUE(pumpUntil([&] { return dialogOf() != nullptr; }));
    dialogOf()->reject();
    EXPECT_EQ(testing_support::runTask(std::move(cancelled)), std::nullopt);

    drainEvents();
    auto folderChoice = chooser.chooseFolder("3件のPDFを保存するフォルダーを選択");
    ASSERT_TRUE(pumpUntil([&] { return dialogOf() != nullptr; }));
    EXPECT_EQ(dialogOf()->windowTitle(), "3件のPDFを保存するフォルダーを選択");
    dialogOf()->reject();
    EXPECT_EQ(testing_support::runTask(std::move(folderChoice)), std::nullopt);
}

TEST_F(DownloaderWindowTest, ThumbnailsAndTheSelectionAreDrawn) {
    QImage red(300, 400, QImage::Format_RGB32);
    red.fill(QColor(0xFF, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    for (int n = 2; n <= 6; ++n) {
        const std::string id = std::to_string(n);
        documents[id] = pavlune::Json{{"documentVersion", 2},
                                      {"pages", {{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "c/c.pdf"},
                                                  {"contentThumbnailPath", "t/c.png"}}}}}
                            .dump();
        storage[storageKey(id, "t/c.png")] = bytes.toStdString();
    }
    view->resize(960, 680);
    showAndLoad();
    click(1);
    click(2, Qt::ControlModifier);
    drainEvents();
    const auto redPixels = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) == qRgb(0xFF, 0, 0) ? 1 : 0;
        return count;
    };
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(redPixels(shown), 60000);
    // The selected card's outline is the accent colour; an unselected one is not.
    const QColor accent = ui::color(ui::ColorRole::accent, grid().palette());
    const auto edge = [&](int row) {
        const QRect tile = grid().visualRect(view->gridModel()->index(row));
        const QPoint at = grid().viewport()->mapTo(view.get(), QPoint(tile.left() + 1, tile.top() + 100));
        return QColor(shown.pixel(at));
    };
    EXPECT_EQ(edge(1).rgb(), accent.rgb());
    EXPECT_NE(edge(3).rgb(), accent.rgb());

    account->setAccountID(std::nullopt);
    drainEvents();
    EXPECT_EQ(redPixels(view->grab().toImage().convertToFormat(QImage::Format_RGB32)), 0);
}

TEST_F(DownloaderWindowTest, TheGridAnswersTheKeyboard) {
    view->resize(960, 680);
    showAndLoad();
    ASSERT_EQ(grid().columns().count, 4);
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    grid().setFocus(Qt::TabFocusReason);
    drainEvents();
    // Focused from the keyboard: the first tile is current and ringed, nothing selected yet.
    ASSERT_EQ(grid().currentIndex().row(), 0);
    EXPECT_TRUE(selection().empty());
    const QImage ringed = grid().viewport()->grab().toImage();
    const QRect first = grid().visualRect(view->gridModel()->index(0));
    const QColor accent = ui::color(ui::ColorRole::accent, grid().palette());
    int ring = 0;
    for (int y = first.top(); y < first.bottom(); ++y)
        ring += QColor(ringed.pixel(first.left() - DocumentGridView::focusRingGap, y)).rgb() == accent.rgb() ? 1 : 0;
    EXPECT_GT(ring, first.height() / 4);

    struct Step {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Ids selected;
    };
    const std::vector<Step> steps = {
        {"right", Qt::Key_Right, {}, {"2"}},
        {"down a row", Qt::Key_Down, {}, {"6"}},
        {"down past the last row stays", Qt::Key_Down, {}, {"6"}},
        {"left", Qt::Key_Left, {}, {"5"}},
        {"shift up extends", Qt::Key_Up, Qt::ShiftModifier, {"1", "2", "3", "4", "5"}},
        {"up past the first row stays", Qt::Key_Up, {}, {"1"}},
        {"select all", Qt::Key_A, Qt::ControlModifier, {"1", "2", "3", "4", "5", "6"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QTest::keyClick(&grid(), step.key, step.modifiers);
        EXPECT_EQ(selection(), step.selected);
    }

    // F2 renames the one selected document, its name selected for typing over.
    click(2);
    QTest::keyClick(&grid(), Qt::Key_F2);
    ASSERT_NE(view->renameSheet(), nullptr);
    EXPECT_EQ(view->renameSheet()->field()->selectedText(), "Report 3");
    view->renameSheet()->reject();
    ASSERT_TRUE(pumpUntil([&] { return view->renameSheet() == nullptr; }));

    // Delete asks first; Return in the question keeps the documents.
    click(3, Qt::ShiftModifier);
    QTest::keyClick(&grid(), Qt::Key_Delete);
    ASSERT_TRUE(pumpUntil([&] { return alerts.requests().size() == 1; }));
    const pavlune::AlertRequest& question = alerts.requests()[0];
    std::unique_ptr<QMessageBox> box(makeAlertBox(question));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "キャンセル");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    for (QAbstractButton* button : box->buttons())
        EXPECT_EQ(button->property("destructive").toBool(), button->text() == "削除") << button->text().toStdString();
    drainEvents();
    EXPECT_EQ(countOf("DELETE /documents/3") + countOf("DELETE /documents/4"), 0u);
    EXPECT_EQ(model->documents().size(), 6u);

    // Return opens the current tile.
    QTest::keyClick(&grid(), Qt::Key_Return);
    ASSERT_NE(model->viewer(), nullptr);
    EXPECT_EQ(model->viewer()->summary().id, "4");
    model->closeViewer();
}

TEST(DocumentTileText, BothDatesFitTheNarrowestTileInEitherFont) {
    DocumentSummary document;
    document.id = "1";
    // The widest dates and times of the year.
    document.createdTime = QDateTime(QDate(2026, 12, 28), QTime(23, 58)).toSecsSinceEpoch();
    document.updatedTime = QDateTime(QDate(2026, 12, 30), QTime(22, 48)).toSecsSinceEpoch();
    const QFont before = QApplication::font();
    for (const char* family : {"DejaVu Sans", "Noto Sans CJK JP"}) {
        QFont font = before;
        font.setFamilies({QString::fromLatin1(family)});
        QApplication::setFont(font);
        for (const char* language : {"ja", "en"}) {
            SCOPED_TRACE(std::string(family) + " " + language);
            ScopedVariable lang("LANGUAGE", language);
            const QStringList lines = DocumentTile::dateLineOf(document).split(u'\n');
            ASSERT_EQ(lines.size(), 2);
            // The update's day and minute: nothing of it cut.
            EXPECT_TRUE(lines[1].contains("30") && lines[1].contains("48")) << lines[1].toStdString();
            const QFontMetricsF metrics(ui::font(ui::TextStyle::caption));
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), DocumentGridColumns::minimumWidth) << line.toStdString();
            // Both lines lie inside the tile under a two-line title.
            const QRectF tile(0, 0, DocumentGridColumns::minimumWidth, DocumentTile::height());
            EXPECT_GE(DocumentTile::dateRect(tile, 2).height(), 2 * metrics.height());
            EXPECT_LE(DocumentTile::dateRect(tile, 2).bottom(), tile.bottom() + 0.01);
        }
    }
    QApplication::setFont(before);
}

TEST_F(DownloaderWindowTest, HeaderAndFooterKeepTheirHeightsAndTheCurrentTabStandsOut) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    view->setPalette(dark);
    showAndLoad();
    QWidget* header = view->documentsTab()->parentWidget()->parentWidget();
    QWidget* footer = view->statusLabel()->parentWidget();
    const QSize first(header->height(), footer->height());
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    const std::vector<State> states = {
        {"two selected", [&] {
             click(0);
             click(1, Qt::ControlModifier);
         }},
        {"favourites", [&] { view->favoritesTab()->click(); }},
        {"documents, none selected", [&] {
             view->documentsTab()->click();
             model->clearSelection();
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        state.enter();
        drainEvents();
        EXPECT_EQ(QSize(header->height(), footer->height()), first);
    }

    // The current tab in the accent colour, the other not.
    const QColor accent = ui::color(ui::ColorRole::accent, view->palette());
    for (QPushButton* tab : {view->documentsTab(), view->favoritesTab()}) {
        const QImage image = tab->grab().toImage();
        const QColor middle = image.pixelColor(6, image.height() / 2);
        EXPECT_EQ(middle.rgb() == accent.rgb(), tab->isChecked()) << tab->text().toStdString();
    }
}
