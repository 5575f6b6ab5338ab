#include "app/StatusMenu.h"

#include "Localization.h"
#include "app/AppModel.h"

namespace pavlune {

namespace {

StatusMenuItem label(std::string title) { return {false, std::move(title), StatusMenuAction::none, false, {}}; }
StatusMenuItem action(std::string title, StatusMenuAction action) { return {false, std::move(title), action, true, {}}; }
StatusMenuItem separator() { return {true, {}, StatusMenuAction::none, false, {}}; }

}  // namespace

StatusMenuState StatusMenuState::of(const AppModel& model) {
    StatusMenuState state;
    state.printerName = model.printerName();
    state.activity = model.activity();
    state.isUpdateRequired = model.isUpdateRequired();
    state.printerInstalled = model.printerInstalled();
    state.isSignedIn = model.isSignedIn();
    state.isKeyringWaiting = model.isKeyringWaiting();
    state.accountEmail = model.accountEmail();
    if (const auto update = model.availableUpdate()) state.availableUpdateVersion = update->version;
    return state;
}

std::string statusMenuStatusText(const StatusMenuState& state) {
    if (state.activity) return *state.activity;
    // Reading the sign-in, and so every print job, waits for it.
    if (state.isKeyringWaiting) return L("キーリングのロック解除を待っています");
    if (state.isUpdateRequired) return L("新しいバージョンが必要です");
    if (!state.printerInstalled) return L("プリンターが見つかりません");
    if (state.isSignedIn) return L("利用できます");
    return L("サインインが必要です");
}

std::vector<StatusMenuItem> buildStatusMenu(const StatusMenuState& state) {
    std::vector<StatusMenuItem> items;
    items.push_back(label(state.printerName));
    items.push_back(label(statusMenuStatusText(state)));
    if (state.availableUpdateVersion) {
        items.push_back(action(L("新しいバージョン %@ をダウンロード…", {*state.availableUpdateVersion}), StatusMenuAction::downloadUpdate));
    } else if (state.isUpdateRequired) {
        items.push_back(action(L("新しいバージョンをダウンロード…"), StatusMenuAction::downloadUpdate));
    }
    items.push_back(separator());
    items.push_back(action(L("コントロールパネルを開く…"), StatusMenuAction::openSettings));
    items.push_back(action(L("ドキュメントのダウンロード") + "…", StatusMenuAction::openDownloader));
    items.push_back(action(L("最初のセットアップ") + "…", StatusMenuAction::openGuide));
    items.push_back(action(L("テスト印刷"), StatusMenuAction::testPrint));
    items.push_back(separator());
    if (state.isSignedIn) {
        items.push_back(label(state.accountEmail ? L("サインイン中: %@", {*state.accountEmail}) : L("Appleでサインイン済み")));
    } else {
        items.push_back(action(L("Appleでサインイン") + "…", StatusMenuAction::signIn));
    }
    items.push_back(action(L("ログを書き出す…"), StatusMenuAction::exportLogs));
    items.push_back(separator());
    StatusMenuItem quit = action(L("終了"), StatusMenuAction::quit);
    quit.shortcut = "Ctrl+Q";
    items.push_back(quit);
    return items;
}

}  // namespace pavlune
