#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>

#include "analytics/AnalyticsBuckets.h"
#include "analytics/AnalyticsEvent.h"
#include "analytics/AnalyticsText.h"

using namespace pavlune;

namespace {

using P = AnalyticsEvent::Parameters;

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(AnalyticsBuckets, LabelsAtEveryEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {AnalyticsBuckets::documentCount(0), "0"},        {AnalyticsBuckets::documentCount(5), "1-5"},
        {AnalyticsBuckets::documentCount(6), "6-10"},     {AnalyticsBuckets::documentCount(1000), "501-1000"},
        {AnalyticsBuckets::documentCount(1001), "1001+"}, {AnalyticsBuckets::documentCount(-3), "0"},
        {AnalyticsBuckets::pageCount(0), "1"},            {AnalyticsBuckets::pageCount(1), "1"},
        {AnalyticsBuckets::pageCount(2), "2-5"},          {AnalyticsBuckets::pageCount(300), "201-300"},
        {AnalyticsBuckets::pageCount(301), "301+"},       {AnalyticsBuckets::folderDepth(3), "3"},
        {AnalyticsBuckets::folderDepth(4), "4+"},         {AnalyticsBuckets::listPosition(10), "1-10"},
        {AnalyticsBuckets::listPosition(11), "11-50"},    {AnalyticsBuckets::listPosition(201), "201+"},
        {AnalyticsBuckets::loadTime(0.99), "<1s"},        {AnalyticsBuckets::loadTime(1), "1-3s"},
        {AnalyticsBuckets::loadTime(59.9), "30-60s"},     {AnalyticsBuckets::loadTime(60), "60s+"},
        {AnalyticsBuckets::loadTime(-1), "<1s"},          {AnalyticsBuckets::loadTime(nan), "<1s"},
        {AnalyticsBuckets::viewTime(4.9), "<5s"},         {AnalyticsBuckets::viewTime(300), "300-600s"},
        {AnalyticsBuckets::viewTime(600), "600s+"},       {AnalyticsBuckets::viewTime(nan), "<5s"},
        {AnalyticsBuckets::sinceInstall(599), "<10m"},    {AnalyticsBuckets::sinceInstall(600), "10-60m"},
        {AnalyticsBuckets::sinceInstall(3600), "1-24h"},  {AnalyticsBuckets::sinceInstall(86400), "1-7d"},
        {AnalyticsBuckets::sinceInstall(604800), "7d+"},  {AnalyticsBuckets::sinceInstall(nan), "<10m"},
        {AnalyticsBuckets::ranges(std::numeric_limits<int>::max(), {std::numeric_limits<int>::max()}, 1),
         "1-2147483647"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// The same six patterns as Python's `re` runs them on str (Unicode \d and \S), one line each.
const char* const pythonScrub = R"PY(
import json, re, sys
patterns = [
    r"[a-zA-Z][a-zA-Z0-9+.-]*://\S+",
    r"[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{10,}",
    r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}",
    r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}",
    r"(?:~|/(?:Users|home|root|private|var|Volumes|media|run|Library|tmp))/\S*",
    r"\d{6,}",
]
out = []
for line in json.load(sys.stdin):
    for p in patterns:
        line = re.sub(p, "[x]", line)
    out.append(line)
json.dump(out, sys.stdout)
)PY";

TEST(AnalyticsText, ScrubMatchesPythonReSubChain) {
    const std::vector<std::string> corpus = {
        "see https://example.com/a?b=c and more words",
        "ftp://host/file, then x-custom+1.0://thing done",
        "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlX2hlcmU end",
        "a.b.c is short, a.b.0123456789 is not",
        "id 123e4567-E89B-12d3-a456-426614174000 in text",
        "mail jane.doe+tag@sub.example.org now",
        "not a mail: me@localhost",
        "open ~/Documents/Secret Plan.pdf",
        "~user/x stays and ~/ goes",
        "/home/alice/notes.txt and /run/media/bob/USB/file",
        "/Users/carol/Desktop /private/tmp/x /var/log /Volumes/Disk/a /Library/Prefs /tmp/",
        "/root/.bashrc /media/dave/disk /usr/share/doc stays",
        "/homeless/x stays, /home stays",
        "1234567 becomes, 12345 stays, 123456 becomes",
        "full width \uFF11\uFF12\uFF13\uFF14\uFF15\uFF16 and \uFF11\uFF12\uFF13",
        "arabic-indic \u0661\u0662\u0663\u0664\u0665\u0666\u0667",
        "non-breaking\u00A0space https://a.b/c\u00A0tail",
        "ideographic\u3000space /tmp/a\u3000b",
        "emoji 👨‍👩‍👧‍👦 https://x.y/👍 z",
        "",
        "nothing to redact here",
        "nested https://user@example.com/~/path/123456789 then 2024-01-01",
    };
    QJsonArray input;
    for (const std::string& line : corpus) input.append(QString::fromStdString(line));

    QProcess python;
    python.start("python3", {"-c", QString::fromUtf8(pythonScrub)});
    ASSERT_TRUE(python.waitForStarted(30000)) << "python3 is needed for this test";
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(static_cast<std::size_t>(expected.size()), corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        EXPECT_EQ(AnalyticsText::scrub(corpus[i]), expected[static_cast<int>(i)].toString().toStdString())
            << corpus[i];
    }
    // Spot checks that the chain does what it is for, whatever Python says.
    EXPECT_EQ(AnalyticsText::scrub("see https://example.com/a?b=c and more words"), "see [x] and more words");
    EXPECT_EQ(AnalyticsText::scrub("/home/alice/notes.txt and /run/media/bob/USB/file"), "[x] and [x]");
    EXPECT_EQ(AnalyticsText::scrub("12345 1234567"), "12345 [x]");
}

TEST(AnalyticsText, LimitCountsUserPerceivedCharacters) {
    const std::string family = "👨‍👩‍👧‍👦";  // one grapheme of seven code points
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(120, 'a'), std::string(100, 'a')},
        {repeat(family, 120), repeat(family, 100)},
        {repeat("e\u0301", 101), repeat("e\u0301", 100)},
        {repeat("é", 100), repeat("é", 100)},
        {"", ""},
        {"go to https://example.com now", "go to [x] now"},
        {std::string(95, 'a') + " 1234567", std::string(95, 'a') + " [x]"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(AnalyticsText::limit(input), expected) << input;
    EXPECT_EQ(AnalyticsText::prefixGraphemes(repeat(family, 40), 36), repeat(family, 36));
}

TEST(AnalyticsEvent, VocabularyTable) {
    struct Case {
        AnalyticsEvent event;
        std::string name;
        P parameters;
    };
    const std::vector<Case> cases = {
        {AnalyticsEvent::login(), "login", {{"method", "apple"}}},
        {AnalyticsEvent::logout(), "logout", {{"logout_from", "menu"}}},
        {AnalyticsEvent::agreeEula(), "agree_eula", {}},
        {AnalyticsEvent::deleteAccount(), "delete_account", {}},
        {AnalyticsEvent::refreshDocuments(), "refresh_documents", {}},
        {AnalyticsEvent::guideComplete(), "guide_complete", {}},
        {AnalyticsEvent::updateAvailable(), "update_available", {}},
        {AnalyticsEvent::updateRequired(), "update_required", {}},
        {AnalyticsEvent::testPrint(), "test_print", {}},
        {AnalyticsEvent::screenView(AnalyticsScreen::guidePrintCheck), "screen_view",
         {{"app_screen", "guide_print_check"}}},
        {AnalyticsEvent::documentsReady(2.5, 31), "documents_ready", {{"load_time", "1-3s"}, {"doc_count", "31-50"}}},
        {AnalyticsEvent::changeSetting("theme", "see https://example.com/x"), "change_setting",
         {{"setting_name", "theme"}, {"setting_value", "see [x]"}}},
        {AnalyticsEvent::changeSetting("n", std::string(150, 'b')), "change_setting",
         {{"setting_name", "n"}, {"setting_value", std::string(100, 'b')}}},
        {AnalyticsEvent::openFavoriteFolder(2), "open_favorite_folder", {{"folder_depth", "2"}}},
        {AnalyticsEvent::openDocument(AnalyticsEvent::OpenFrom::favoriteFolder, std::nullopt, std::nullopt),
         "open_document", {{"open_from", "favorite_folder"}}},
        {AnalyticsEvent::openDocument(AnalyticsEvent::OpenFrom::all, 11, 1), "open_document",
         {{"open_from", "all"}, {"list_position", "11-50"}, {"doc_pages", "1"}}},
        {AnalyticsEvent::viewerReady(0.2, "pdf"), "viewer_ready", {{"load_time", "<1s"}, {"content_kind", "pdf"}}},
        {AnalyticsEvent::viewerClose(0, 0, 3), "viewer_close",
         {{"doc_pages", "1"}, {"pages_viewed", "1"}, {"viewed_all", "false"}, {"view_time", "<5s"}}},
        {AnalyticsEvent::viewerClose(12, 15, 700), "viewer_close",
         {{"doc_pages", "11-20"}, {"pages_viewed", "11-20"}, {"viewed_all", "true"}, {"view_time", "600s+"}}},
        {AnalyticsEvent::viewerClose(12, 11, 5), "viewer_close",
         {{"doc_pages", "11-20"}, {"pages_viewed", "11-20"}, {"viewed_all", "false"}, {"view_time", "5-10s"}}},
        {AnalyticsEvent::downloadPDF(51), "download_pdf", {{"doc_pages", "51-100"}}},
        {AnalyticsEvent::printSent(3, 0.4, 12, true), "print_sent",
         {{"doc_pages", "2-5"}, {"upload_time", "<1s"}, {"total_time", "10-30s"}, {"is_test", "true"}}},
        {AnalyticsEvent::firstPrint(600), "first_print", {{"since_install", "10-60m"}}},
        {AnalyticsEvent::guideClose("guide_sample"), "guide_close", {{"guide_step", "guide_sample"}}},
        {AnalyticsEvent::printDiscarded(AnalyticsEvent::DiscardReason::signInCanceled), "print_discarded",
         {{"discard_reason", "sign_in_canceled"}}},
        {AnalyticsEvent("custom", {{"k", "/home/eve/secret.pdf"}}), "custom", {{"k", "[x]"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].event.name(), cases[i].name) << "case " << i;
        EXPECT_EQ(cases[i].event.parameters(), cases[i].parameters) << "case " << i;
    }
    EXPECT_EQ(AnalyticsEvent::changeSetting("a", "b"), AnalyticsEvent("change_setting", {{"setting_name", "a"}, {"setting_value", "b"}}));
    EXPECT_NE(AnalyticsEvent::login(), AnalyticsEvent::logout());
}

TEST(AnalyticsEvent, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(AnalyticsErrorContext::deleteDocument), "delete");
    EXPECT_EQ(fromRawValue<AnalyticsErrorContext>("delete"), AnalyticsErrorContext::deleteDocument);
    EXPECT_EQ(rawValue(AnalyticsUserProperty::documentCount), "user_doc_count");
    EXPECT_EQ(fromRawValue<AnalyticsScreen>("guide_terms"), AnalyticsScreen::guideTerms);
    EXPECT_EQ(fromRawValue<AnalyticsOpenFrom>("favorite_root"), AnalyticsOpenFrom::favoriteRoot);
    EXPECT_EQ(fromRawValue<AnalyticsDiscardReason>("upload_failed"), AnalyticsDiscardReason::uploadFailed);
    EXPECT_EQ(fromRawValue<AnalyticsUserProperty>("app_locale"), AnalyticsUserProperty::locale);
    for (const char* other : {"", "Delete", "delete ", "documents"})
        EXPECT_FALSE(fromRawValue<AnalyticsErrorContext>(other).has_value()) << other;
}

}  // namespace
