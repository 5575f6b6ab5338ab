#include "tools/Uninstaller.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "AlertPresenter.h"
#include "DiagnosticLog.h"
#include "Localization.h"
#include "LogSanitizer.h"
#include "LoginItem.h"
#include "PrivilegedRunner.h"
#include "async/CancellationError.h"
#include "async/Detach.h"
#include "async/SharedTask.h"
#include "async/Sleep.h"
#include "text/LocalizedText.h"

namespace pavlune {

namespace {


QCoro::Task<> showFailure(AlertPresenter& alerts, std::string detail) {
    AlertRequest request;
    request.message = qs(L("アンインストールできませんでした"));
    request.informativeText = qs(detail);
    request.style = AlertStyle::warning;
    request.buttons = {qs(L("OK"))};
    request.escapeButton = 0;
    co_await alerts.present(std::move(request));
}

std::optional<std::string> loginItemSnapshot() {
    try {
        return LoginItem::snapshot();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void restoreLoginItem(const std::optional<std::string>& saved, bool hadEntry) {
    if (!hadEntry) return;
    try {
        LoginItem::restore(saved);
    } catch (const std::exception&) {
        // As registering again would: the program keeps running without it.
    }
}

// Cancels `expired` once `wait` has passed, unless `stop` is cancelled first.
QCoro::Task<> expireAfter(std::chrono::milliseconds wait, CancellationToken expired, CancellationToken stop) {
    try {
        co_await sleepFor(wait, stop);
    } catch (const CancellationError&) {
        co_return;
    }
    expired.cancel();
}

std::filesystem::path xdgBase(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
    return std::filesystem::path(LogSanitizer::homeDirectory()) / fallback;
}

}  // namespace

std::filesystem::path Uninstaller::installedScript() {
    return std::filesystem::path(PAVLUNE_INSTALL_LIBEXECDIR) / "pavlune" / "uninstall.sh";
}

bool Uninstaller::isTrustedScript(const std::filesystem::path& script, uid_t owner, std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    if (!script.is_absolute()) return refuse("uninstall.sh is not an absolute path");
    struct stat info {};
    if (::lstat(script.c_str(), &info) != 0) return refuse("uninstall.sh not found");
    if (!S_ISREG(info.st_mode)) return refuse("uninstall.sh is not a plain file");
    std::filesystem::path at = script;
    for (;;) {
        if (::lstat(at.c_str(), &info) != 0) return refuse("cannot inspect " + at.string());
        if (info.st_uid != 0 && info.st_uid != owner) return refuse(at.string() + " does not belong to root");
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !S_ISLNK(info.st_mode)) {
            return refuse(at.string() + " is writable by other users");
        }
        if (at == at.root_path()) break;
        at = at.parent_path();
    }
    return true;
}

void Uninstaller::removeUserData() {
    const std::filesystem::path folders[] = {
        xdgBase("XDG_CACHE_HOME", ".cache") / "Pavlune",
        xdgBase("XDG_STATE_HOME", ".local/state") / "Pavlune",
        xdgBase("XDG_DATA_HOME", ".local/share") / "Pavlune",
        xdgBase("XDG_CONFIG_HOME", ".config") / "Pavlune",
    };
    for (const auto& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    try {
        LoginItem::unregister();
    } catch (const std::exception&) {
    }
}

QCoro::Task<> Uninstaller::run(Seams seams) {
    AlertRequest confirmation;
    confirmation.message = qs(L("アンインストールしますか？"));
    confirmation.informativeText = qs(L(
        "プリンター・このアプリ・ドキュメントダウンローダーをこのコンピューターから削除し、このコンピューターのサインイン情報・設定・ログも消去します。クラウドのドキュメントとiPhone / "
        "iPadのアプリはそのまま残ります。クラウドのドキュメントも削除するときは、アンインストールの前に「アカウント」の［パヴルンから退会］で退会してください。続けるには管理者のパスワードが必要です。"));
    confirmation.style = AlertStyle::warning;
    confirmation.buttons = {qs(L("アンインストール")), qs(L("キャンセル"))};
    // Return keeps everything: the erasing button has to be chosen.
    confirmation.destructiveButton = 0;
    confirmation.defaultButton = 1;
    confirmation.escapeButton = 1;
    const AlertResponse answer = co_await seams.alerts.present(std::move(confirmation));
    if (answer.button != 0) co_return;

    std::string untrusted;
    if (!isTrustedScript(seams.script, seams.scriptOwner, &untrusted)) {
        co_await showFailure(seams.alerts, untrusted);
        co_return;
    }

    // Removed for the run so that nothing starts the program while it is being taken away; put
    // back exactly as it was when the run does not succeed.
    const std::optional<std::string> loginItem = loginItemSnapshot();
    bool hadEntry = true;
    try {
        LoginItem::unregister();
    } catch (const std::exception&) {
        hadEntry = false;  // left in place: nothing to put back
    }

    QStringList arguments;
    arguments << QStringLiteral("--from-app");
    const PrivilegedRunner::Result result =
        co_await seams.runner.run(qs(seams.script.string()), arguments, seams.quit);
    // Once the program quits nobody is left to read an alert.
    const bool quitting = seams.quit.isCancelled();
    switch (result.outcome) {
    case PrivilegedRunner::Outcome::canceled:
        restoreLoginItem(loginItem, hadEntry);
        co_return;
    case PrivilegedRunner::Outcome::failed:
        restoreLoginItem(loginItem, hadEntry);
        seams.appLog.write("app.log", "Uninstall failed: " + result.detail);
        if (!quitting) co_await showFailure(seams.alerts, result.detail);
        co_return;
    case PrivilegedRunner::Outcome::succeeded:
        break;
    }

    seams.appLog.write("app.log", "Uninstalled");
    if (!quitting) {
        AlertRequest done;
        done.message = qs(L("アンインストールしました"));
        done.informativeText = qs(L("アプリを終了します。"));
        done.buttons = {qs(L("OK"))};
        done.escapeButton = 0;
        co_await seams.alerts.present(std::move(done));
    }
    // Awaited: the process ends next, and the confirmation said the sign-in would be erased. But
    // not for good: the program whose files were just removed must not stay behind waiting for
    // someone to unlock the keyring.
    if (seams.clearTokens) {
        const SharedTask<void> erasing(seams.clearTokens());
        CancellationToken expired;
        CancellationToken ended;
        detach(expireAfter(seams.tokenEraseBound, expired, ended));
        bool erased = true;
        try {
            co_await erasing.wait(expired);
        } catch (const CancellationError&) {
            erased = false;
        } catch (...) {
            // A store's clear never fails; nothing to add here.
        }
        ended.cancel();
        if (!erased) {
            if (seams.dismissTokenPrompt) seams.dismissTokenPrompt();
            const std::string line = "Sign-in tokens not erased: the keyring was still locked after " +
                                     std::to_string(seams.tokenEraseBound.count()) +
                                     " ms; its unlock prompt was dismissed";
            seams.appLog.write("app.log", line);
            // The log's folder goes with the rest of the user's data below; the session's journal,
            // which keeps the program's standard error, is where this line outlives the uninstall.
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    removeUserData();
    if (seams.exitProcess) {
        seams.exitProcess(0);
    } else {
        std::fflush(nullptr);
        ::_exit(0);
    }
}

}  // namespace pavlune
