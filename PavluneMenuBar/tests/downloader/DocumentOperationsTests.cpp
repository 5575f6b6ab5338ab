// Saving as PDF, renaming and deleting through the downloader model on the real library: the
// busy rule, the choosers and confirmations, partial failures and the one failure path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DownloaderTestSupport.h"
#include "HandwritingFixtures.h"
#include "MenuBarTestSupport.h"

using pavlune::DocumentSummary;
using testing_support::readFile;
using testing_support::runTask;
namespace fs = std::filesystem;

namespace {

class DocumentOperationsTest : public menubartest::DownloaderTestBase {
protected:
    DocumentOperationsTest() {
        const fs::path content = folder.path() / "content.pdf";
        pavlune::testkit::handwriting::writeRawPdf(content, {{"0 0 595 842", std::nullopt, std::nullopt, "0 0 1 rg 10 10 50 50 re f"}});
        listBody = R"({"documents":[{"documentID":"3","documentVersion":1,"title":"Report","createdTime":300},
                                   {"documentID":"2","documentVersion":1,"title":"report","createdTime":200},
                                   {"documentID":"1","documentVersion":1,"title":"Report","createdTime":100}]})";
        for (const char* id : {"1", "2", "3"}) {
            storage[storageKey(id, "content/content.pdf")] = readFile(content);
            documents[id] = testing_support::propertyJSON(2, id == std::string("2") ? "report" : "Report");
        }
        fs::create_directories(out);
        load();
        for (const char* id : {"3", "2", "1"}) model->click(listed(id), {true, false});
    }

    std::vector<std::string> outEntries() const { return testing_support::treeOf(out); }
    void waitIdle() {
        ASSERT_TRUE(menubartest::pumpUntil([&] { return !model->operation().has_value(); }));
    }

    fs::path out = folder.path() / "out";
};

}  // namespace

TEST_F(DocumentOperationsTest, ABatchGetsFreeNamesAndKeepsWhatWasThere) {
    std::ofstream(out / "Report.pdf") << "OLD";
    files.answers.push_back(QString::fromStdString(out.string()));
    model->download(model->selectedDocuments());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return model->operation().has_value(); }));
    EXPECT_EQ(*model->operation(), "ダウンロード中...");
    waitIdle();
    EXPECT_EQ(files.asked, (std::vector<QString>{"3件のPDFを保存するフォルダーを選択"}));
    // "report" differs from the file there only in case: a different name here.
    EXPECT_EQ(outEntries(), (std::vector<std::string>{"Report (2).pdf", "Report (3).pdf", "Report.pdf", "report.pdf"}));
    EXPECT_EQ(readFile(out / "Report.pdf"), "OLD");
    EXPECT_EQ(readFile(out / "Report (2).pdf").rfind("%PDF-", 0), 0u);
    EXPECT_EQ(eventCount("download_pdf"), 3);
    EXPECT_EQ(workspace.revealCalls, 1);
    EXPECT_EQ(workspace.revealed.size(), 3);
    EXPECT_TRUE(alerts.requests().empty());
    // The list shows the documents as the service now describes them.
    EXPECT_EQ(listed("3").version, 2);
}

TEST_F(DocumentOperationsTest, OneDocumentIsSavedWhereTheUserSays) {
    files.answers.push_back(QString::fromStdString((out / "mine.pdf").string()));
    model->download({listed("2")});
    waitIdle();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0], "手書き込みPDFを保存 | report.pdf");
    EXPECT_EQ(outEntries(), std::vector<std::string>{"mine.pdf"});

    // A cancelled chooser changes nothing.
    model->download({listed("2")});
    menubartest::idleFor(std::chrono::milliseconds(20));
    EXPECT_EQ(eventCount("download_pdf"), 1);
    EXPECT_FALSE(model->operation().has_value());
}

TEST_F(DocumentOperationsTest, TheSecondOfThreeFailing) {
    failFirst(storageKey("2", "content/content.pdf"), {403});
    files.answers.push_back(QString::fromStdString(out.string()));
    model->download(model->selectedDocuments());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return alerts.requests().size() == 1; }));
    waitIdle();
    EXPECT_EQ(outEntries(), std::vector<std::string>{"Report.pdf"});
    EXPECT_EQ(alerts.requests()[0].message, "PDFを保存できませんでした");
    // The user's text of the error, never the transport's description with its addresses.
    EXPECT_FALSE(alerts.requests()[0].informativeText.contains("storage.test.example"));
    EXPECT_EQ(eventCount("download_pdf"), 1);
    EXPECT_EQ(eventCount("app_error"), 1);
    EXPECT_EQ(workspace.revealCalls, 0);
    EXPECT_EQ(menubartest::appLogCount("Document operation failed: PDFを保存できませんでした"), 1);
}

TEST_F(DocumentOperationsTest, BusyMeansNothingIsSentOrLogged) {
    gate("PUT /documents/3");
    model->rename(listed("3"), "  New title ");
    ASSERT_EQ(model->operation(), "名称変更中...");
    const std::size_t calls = sink->calls().size();
    files.answers.push_back(QString::fromStdString(out.string()));
    model->download(model->selectedDocuments());
    model->deleteDocuments({listed("1")});
    model->rename(listed("2"), "Other");
    menubartest::idleFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(files.asked.empty());
    EXPECT_TRUE(alerts.requests().empty());
    EXPECT_EQ(sink->calls().size(), calls);
    gate("PUT /documents/3").open();
    waitIdle();
    EXPECT_EQ(storageRequests(), 0u);
    EXPECT_EQ(countOf("DELETE /documents/1") + countOf("PUT /documents/2"), 0u);
    EXPECT_EQ(listed("3").title, "New title");
}

TEST_F(DocumentOperationsTest, RenamesThatChangeNothingAreNotSent) {
    for (const char* title : {"", "   ", "Report", "  Report  "}) model->rename(listed("3"), title);
    EXPECT_FALSE(model->operation().has_value());
    EXPECT_EQ(countOf("PUT /documents/3"), 0u);
}

TEST_F(DocumentOperationsTest, DeleteAsksFirstAndStopsAtTheFirstFailure) {
    // Declined: nothing happens.
    alerts.press("キャンセル");
    model->deleteDocuments(model->selectedDocuments());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return alerts.requests().size() == 1; }));
    const auto& question = alerts.requests()[0];
    EXPECT_EQ(question.style, pavlune::AlertStyle::question);
    EXPECT_EQ(question.buttons, (QStringList{"削除", "キャンセル"}));
    // Return and Escape both keep the documents; "削除" is drawn as destructive.
    EXPECT_EQ(question.defaultButton, 1);
    EXPECT_EQ(question.escapeButton, 1);
    EXPECT_EQ(question.destructiveButton, 0);
    EXPECT_EQ(question.informativeText, "選択した3件のドキュメントを削除しますか？\n\nこの操作は元に戻せません。");
    menubartest::idleFor(std::chrono::milliseconds(20));
    EXPECT_EQ(model->documents().size(), 3u);

    // Confirmed; the second of three fails.
    for (const char* id : {"1", "2", "3"}) model->loadThumbnail(listed(id));
    failFirst("DELETE /documents/2", {500});
    alerts.press("削除");
    model->deleteDocuments(model->selectedDocuments());
    ASSERT_TRUE(menubartest::pumpUntil([&] { return alerts.requests().size() == 3; }));
    waitIdle();
    EXPECT_EQ(ids(model->documents()), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(model->selection(), (std::set<std::string>{"2", "1"}));
    EXPECT_FALSE(model->thumbnails().contains("3"));
    EXPECT_EQ(alerts.requests()[2].message, "ドキュメントを削除できませんでした");
    EXPECT_EQ(countOf("DELETE /documents/1"), 0u);
}

TEST_F(DocumentOperationsTest, AnOperationStartedWhileTheQuestionWasOpenWins) {
    gate("PUT /documents/2");
    alerts.answer([this](const pavlune::AlertRequest&) {
        // The rename starts while the confirmation is still open.
        model->rename(listed("2"), "Renamed");
        return pavlune::AlertResponse{0, false};
    });
    model->deleteDocuments({listed("1")});
    menubartest::idleFor(std::chrono::milliseconds(20));
    EXPECT_EQ(countOf("DELETE /documents/1"), 0u);
    gate("PUT /documents/2").open();
    waitIdle();
}
