// The windows' links and tools: what is kept, and logged, when one cannot be opened.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "MenuBarTestSupport.h"
#include "RecordingWorkspace.h"
#include "panel/LinkOpener.h"

using namespace pavlune;

namespace {

// An opener whose failures come later, as when the desktop's opener has looked for a program and
// found none.
class LateWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    void openUrlReportingFailure(const QUrl& url, std::function<void()> failed) override {
        opened.append(url);
        pending.push_back(std::move(failed));
    }
    void reveal(const QString&) override {}
    void failAll() {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& failed : waiting) failed();
    }

    QList<QUrl> opened;
    std::vector<std::function<void()>> pending;
};

// The printer tool that never starts: the failure goes through the workspace's browser fallback.
void noPrinterTool(Workspace& workspace, std::function<void()> failed) {
    workspace.openUrlReportingFailure(QUrl(QStringLiteral("http://localhost:631/printers/")), std::move(failed));
}

}  // namespace

TEST(LinkOpener, AFailedLinkOrToolIsKeptWithWhatToOpenByHandAndLogged) {
    struct Case {
        const char* name;
        bool succeeds;
        std::function<void(LinkOpener&)> open;
        std::optional<LinkFailure> expected;
        const char* logLine;
    };
    const QUrl store(QStringLiteral("https://apps.example.com/app/id1?l=ja&mt=8"));
    const std::vector<Case> cases = {
        {"web page opened", true, [&](LinkOpener& o) { o.open(store); }, std::nullopt, nullptr},
        {"web page, no browser", false, [&](LinkOpener& o) { o.open(store); },
         LinkFailure{LinkFailure::Kind::page, QStringLiteral("https://apps.example.com/app/id1?l=ja&mt=8")},
         // The log leaves out the query, as it does every address's.
         "Cannot open a browser for https://apps.example.com/app/id1"},
        {"mail, no mail program", false, [](LinkOpener& o) { o.open(QUrl(QStringLiteral("mailto:help@example.com"))); },
         LinkFailure{LinkFailure::Kind::mail, QStringLiteral("help@example.com")},
         "Cannot open a mail program for help@example.com"},
        {"printer settings opened", true, [](LinkOpener& o) { o.openPrinterSettings(); }, std::nullopt, nullptr},
        {"printer settings, neither tool nor browser", false, [](LinkOpener& o) { o.openPrinterSettings(); },
         LinkFailure{LinkFailure::Kind::printerSettings, QStringLiteral("http://localhost:631/printers/")},
         "Cannot open the printer settings or http://localhost:631/printers/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto workspace = std::make_shared<RecordingWorkspace>();
        workspace->openSucceeds = c.succeeds;
        LinkOpener opener(workspace, noPrinterTool);
        int changed = 0;
        QObject::connect(&opener, &LinkOpener::failureChanged, [&changed] { ++changed; });
        const int logged = c.logLine ? menubartest::appLogCount(c.logLine) : 0;
        c.open(opener);
        EXPECT_EQ(workspace->opened.size(), 1);
        EXPECT_EQ(opener.failure(), c.expected);
        EXPECT_EQ(changed, c.expected ? 1 : 0);
        if (c.logLine) {
            EXPECT_EQ(menubartest::appLogCount(c.logLine), logged + 1);
        }
    }
}

TEST(LinkOpener, AFailureReportedLaterIsShownUntilTheNextAttemptOrDismissed) {
    auto workspace = std::make_shared<LateWorkspace>();
    LinkOpener opener(workspace, noPrinterTool);
    int changed = 0;
    QObject::connect(&opener, &LinkOpener::failureChanged, [&changed] { ++changed; });
    const QUrl site(QStringLiteral("https://example.com/"));

    opener.open(site);
    EXPECT_FALSE(opener.failure());
    workspace->failAll();
    ASSERT_TRUE(opener.failure());
    EXPECT_EQ(opener.failure()->address, QStringLiteral("https://example.com/"));
    EXPECT_EQ(changed, 1);

    // Trying again puts the old failure away at once.
    opener.openPrinterSettings();
    EXPECT_FALSE(opener.failure());
    EXPECT_EQ(changed, 2);
    workspace->failAll();
    ASSERT_TRUE(opener.failure());
    EXPECT_EQ(opener.failure()->kind, LinkFailure::Kind::printerSettings);

    opener.dismiss();
    EXPECT_FALSE(opener.failure());
    EXPECT_EQ(changed, 4);
    opener.dismiss();
    EXPECT_EQ(changed, 4);
}

TEST(LinkOpener, AFailureArrivingAfterTheWindowWentIsDropped) {
    auto workspace = std::make_shared<LateWorkspace>();
    {
        LinkOpener opener(workspace, noPrinterTool);
        opener.open(QUrl(QStringLiteral("https://example.com/")));
    }
    const int logged = menubartest::appLogCount("Cannot open a browser for https://example.com/");
    workspace->failAll();
    EXPECT_EQ(menubartest::appLogCount("Cannot open a browser for https://example.com/"), logged);
}
