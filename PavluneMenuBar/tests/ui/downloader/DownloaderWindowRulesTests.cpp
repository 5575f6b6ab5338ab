// The downloader window's rules as tables: documents content, footer status and actions, refresh,
// context-menu entries, the rename check and the grid columns.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "ui/downloader/DocumentDownloaderRules.h"
#include "ui/downloader/DocumentGridColumns.h"
#include "ui/downloader/DocumentMenu.h"
#include "ui/downloader/RenameDocumentSheet.h"

using namespace pavlune;
using Tab = DocumentDownloaderModel::Tab;

TEST(DownloaderWindowRules, DocumentsContentFirstRuleWins) {
    struct Case {
        bool signedIn, error, empty, loading;
        DocumentsContent expected;
    };
    const Case cases[] = {
        {false, true, true, true, DocumentsContent::signInPrompt},
        {false, false, false, false, DocumentsContent::signInPrompt},
        {true, true, true, true, DocumentsContent::retryPrompt},
        {true, true, false, false, DocumentsContent::grid},  // a failed refresh keeps the grid
        {true, false, true, true, DocumentsContent::firstLoad},
        {true, false, false, true, DocumentsContent::grid},  // a refresh keeps the grid
        {true, false, true, false, DocumentsContent::grid},  // an empty list is an empty grid
    };
    for (const Case& c : cases) {
        EXPECT_EQ(documentsContent(c.signedIn, c.error, c.empty, c.loading), c.expected)
            << c.signedIn << c.error << c.empty << c.loading;
    }
}

TEST(DownloaderWindowRules, FooterStatusAndActions) {
    ScopedVariable language{"LANGUAGE", "ja"};
    struct Case {
        std::optional<std::string> operation;
        bool loading, favoritesLoading;
        Tab tab;
        FooterStatus expected;
    };
    const std::string status = "5件";
    const Case cases[] = {
        {"削除中...", true, true, Tab::favorites, {true, "削除中..."}},
        {std::nullopt, true, false, Tab::documents, {true, "一覧を更新中..."}},
        {std::nullopt, false, true, Tab::documents, {true, "一覧を更新中..."}},
        {std::nullopt, true, false, Tab::favorites, {true, "お気に入りを更新中..."}},
        {std::nullopt, false, false, Tab::documents, {false, "5件"}},
        {std::nullopt, false, false, Tab::favorites, {false, "5件"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(footerStatus(c.operation, c.loading, c.favoritesLoading, c.tab, status), c.expected)
            << c.operation.value_or("-") << c.loading << c.favoritesLoading;
    }
    EXPECT_FALSE(footerShowsActions(Tab::documents, 0));
    EXPECT_FALSE(footerShowsActions(Tab::documents, 1));
    EXPECT_TRUE(footerShowsActions(Tab::documents, 2));
    EXPECT_FALSE(footerShowsActions(Tab::favorites, 3));
    EXPECT_TRUE(refreshEnabled(false, false, true));
    EXPECT_FALSE(refreshEnabled(true, false, true));
    EXPECT_FALSE(refreshEnabled(false, true, true));
    EXPECT_FALSE(refreshEnabled(false, false, false));
}

TEST(DownloaderWindowRules, MenuEntries) {
    using E = DocumentMenuEntry;
    const std::vector<E> full = {{E::open}, {E::download}, {E::rename}, {E::separator}, {E::remove}};
    const std::vector<E> failed = {{E::open}, {E::download}, {E::rename}, {E::separator}, {E::remove},
                                   {E::separator}, {E::reloadThumbnail}};
    const std::vector<E> multiple = {{E::download}, {E::separator}, {E::remove}};
    EXPECT_EQ(documentMenuEntries(true, false, false), full);
    EXPECT_EQ(documentMenuEntries(true, true, false), failed);
    EXPECT_EQ(documentMenuEntries(false, false, false), multiple);
    // A failed thumbnail is not reloaded from a menu over a selection.
    EXPECT_EQ(documentMenuEntries(false, true, false), multiple);
    // Busy: nothing to choose.
    for (const E& entry : documentMenuEntries(true, true, true)) {
        if (entry.kind != E::separator) {
            EXPECT_FALSE(entry.enabled) << entry.kind;
        }
    }
}

TEST(DownloaderWindowRules, RenameNeedsSomethingBesidesBlanks) {
    for (const char* blank : {"", " ", "  ", "\n", " \t\r\n ", "\u3000"}) EXPECT_FALSE(canSubmitName(QString::fromUtf8(blank))) << blank;
    for (const char* name : {"a", "  New  ", "\nx\n", "R&D"}) EXPECT_TRUE(canSubmitName(QString::fromUtf8(name))) << name;
}

TEST(DownloaderWindowRules, GridColumns) {
    struct Case {
        double available;
        int count;
        double width;
    };
    const Case cases[] = {{640, 3, 200}, {920, 4, 215}, {1200, 6, 1100.0 / 6}, {180, 1, 180}, {100, 1, 180},
                          {379, 1, 220}, {380, 2, 180}, {0, 1, 180}};
    for (const Case& c : cases) {
        const DocumentGridColumns columns = documentGridColumns(c.available);
        EXPECT_EQ(columns.count, c.count) << c.available;
        EXPECT_NEAR(columns.width, c.width, 1e-9) << c.available;
    }
    // Centred, and never under 180 or over 220, whatever the width.
    EXPECT_NEAR(documentGridColumns(379).offset, (379 - 220) / 2.0, 1e-9);
    for (double width = 0; width < 3000; width += 7.5) {
        const DocumentGridColumns columns = documentGridColumns(width);
        EXPECT_GE(columns.width, 180) << width;
        EXPECT_LE(columns.width, 220) << width;
        EXPECT_GE(columns.offset, 0) << width;
        if (width >= 180) {
            EXPECT_LE(columns.count * columns.width + 20 * (columns.count - 1), width + 1e-9) << width;
        }
    }
}
