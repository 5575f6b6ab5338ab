// The status menu over the states it has to tell apart: which status line wins, when the update
// item is there, how the account item reads and whether it acts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ScopedVariable.h"
#include "app/StatusMenu.h"

using namespace pavlune;

namespace {

std::string actionName(StatusMenuAction action) {
    switch (action) {
    case StatusMenuAction::none: return "";
    case StatusMenuAction::downloadUpdate: return "downloadUpdate";
    case StatusMenuAction::openSettings: return "openSettings";
    case StatusMenuAction::openDownloader: return "openDownloader";
    case StatusMenuAction::openGuide: return "openGuide";
    case StatusMenuAction::testPrint: return "testPrint";
    case StatusMenuAction::signIn: return "signIn";
    case StatusMenuAction::exportLogs: return "exportLogs";
    case StatusMenuAction::quit: return "quit";
    }
    return "?";
}

// One line an item: "---" for a separator, else "[on] title -> action" or "[off] title".
std::vector<std::string> render(const std::vector<StatusMenuItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) {
        if (item.separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = (item.enabled ? "[on] " : "[off] ") + item.title;
        if (item.action != StatusMenuAction::none) line += " -> " + actionName(item.action);
        if (!item.shortcut.empty()) line += " (" + item.shortcut + ")";
        lines.push_back(line);
    }
    return lines;
}

struct MenuCase {
    std::string name;
    StatusMenuState state;
    std::string status;                    // item 2
    std::optional<std::string> update;     // item 3, when there is one
    std::string account;                   // item 10 as rendered
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

StatusMenuState state(bool installed, bool signedIn, bool required = false, std::optional<std::string> update = {},
                      std::optional<std::string> activity = {}, std::optional<std::string> email = {}) {
    StatusMenuState s;
    s.printerName = "パヴルン 仮想プリンター";
    s.printerInstalled = installed;
    s.isSignedIn = signedIn;
    s.isUpdateRequired = required;
    s.availableUpdateVersion = std::move(update);
    s.activity = std::move(activity);
    s.accountEmail = std::move(email);
    return s;
}

StatusMenuState keyringWaiting(StatusMenuState s) {
    s.isKeyringWaiting = true;
    return s;
}

class StatusMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(StatusMenuTest, BuildsTheItemsInOrder) {
    const ScopedVariable language("LANGUAGE", "ja");
    const MenuCase& c = GetParam();
    std::vector<std::string> expected = {"[off] パヴルン 仮想プリンター", "[off] " + c.status};
    if (c.update) expected.push_back("[on] " + *c.update + " -> downloadUpdate");
    for (const char* line : {"---", "[on] コントロールパネルを開く… -> openSettings",
                             "[on] ドキュメントのダウンロード… -> openDownloader", "[on] 最初のセットアップ… -> openGuide",
                             "[on] テスト印刷 -> testPrint", "---"})
        expected.emplace_back(line);
    expected.push_back(c.account);
    for (const char* line : {"[on] ログを書き出す… -> exportLogs", "---", "[on] 終了 -> quit (Ctrl+Q)"}) expected.emplace_back(line);

    EXPECT_EQ(render(buildStatusMenu(c.state)), expected);
    EXPECT_EQ(statusMenuStatusText(c.state), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMenuTest,
    ::testing::Values(
        // The pipeline's progress wins over every other state, verbatim.
        MenuCase{"ActivityWinsOverEverything", state(false, false, true, std::nullopt, "送信中 <b>&1/3</b>"),
                 "送信中 <b>&1/3</b>", "新しいバージョンをダウンロード…", "[on] Appleでサインイン… -> signIn"},
        MenuCase{"RequiredWithoutKnownUpdate", state(true, true, true), "新しいバージョンが必要です",
                 "新しいバージョンをダウンロード…", "[off] Appleでサインイン済み"},
        MenuCase{"KnownUpdateNamesItsVersionRequiredOrNot", state(true, true, true, "2.1.0"), "新しいバージョンが必要です",
                 "新しいバージョン 2.1.0 をダウンロード…", "[off] Appleでサインイン済み"},
        MenuCase{"KnownUpdateNotRequired", state(true, true, false, "2.1.0", std::nullopt, "a@example.com"), "利用できます",
                 "新しいバージョン 2.1.0 をダウンロード…", "[off] サインイン中: a@example.com"},
        // The printer rule comes before the sign-in rule.
        MenuCase{"PrinterMissingAndSignedOut", state(false, false), "プリンターが見つかりません", std::nullopt,
                 "[on] Appleでサインイン… -> signIn"},
        MenuCase{"PrinterMissingAndSignedIn", state(false, true), "プリンターが見つかりません", std::nullopt,
                 "[off] Appleでサインイン済み"},
        MenuCase{"SignedOut", state(true, false), "サインインが必要です", std::nullopt, "[on] Appleでサインイン… -> signIn"},
        MenuCase{"SignedInWithAddress", state(true, true, false, std::nullopt, std::nullopt, "a@example.com"), "利用できます",
                 std::nullopt, "[off] サインイン中: a@example.com"},
        MenuCase{"SignedInWithoutAddress", state(true, true), "利用できます", std::nullopt, "[off] Appleでサインイン済み"},
        // Print jobs wait with the sign-in for the keyring: said before any state it hides.
        MenuCase{"KeyringWaitingBeforeTheSignIn", keyringWaiting(state(true, false)), "キーリングのロック解除を待っています",
                 std::nullopt, "[on] Appleでサインイン… -> signIn"},
        MenuCase{"KeyringWaitingOverAnUpdateRequired", keyringWaiting(state(false, true, true)),
                 "キーリングのロック解除を待っています", "新しいバージョンをダウンロード…", "[off] Appleでサインイン済み"},
        MenuCase{"ActivityOverKeyringWaiting",
                 keyringWaiting(state(true, true, false, std::nullopt, "サーバーに送信中")), "サーバーに送信中", std::nullopt,
                 "[off] Appleでサインイン済み"}),
    [](const ::testing::TestParamInfo<MenuCase>& param) { return param.param.name; });

// The ellipsis of items 6, 7 and the sign-in item is outside the key, those of 5 and 11 inside.
TEST(StatusMenuText, LooksUpKeysWithTheirOwnEllipsis) {
    const ScopedVariable language("LANGUAGE", "en");
    const auto lines = render(buildStatusMenu(state(true, false, false, "2.1.0")));
    const std::vector<std::string> expected = {
        "[off] パヴルン 仮想プリンター", "[off] Sign-in required", "[on] Download New Version 2.1.0… -> downloadUpdate", "---",
        "[on] Open Control Panel… -> openSettings", "[on] Document Downloader… -> openDownloader",
        "[on] First-Time Setup… -> openGuide", "[on] Test Print -> testPrint", "---", "[on] Sign in with Apple… -> signIn",
        "[on] Export Logs… -> exportLogs", "---", "[on] Quit -> quit (Ctrl+Q)"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
