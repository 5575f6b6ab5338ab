/*
 * Hands URLs to the desktop's opener and shows files in the file manager without blocking the
 * caller on either. A URL whose outcome matters goes to a spawned xdg-open, whose end arrives
 * through the event loop as a readable process descriptor; otherwise QDesktopServices takes it.
 * Revealing sends one asynchronous D-Bus call and falls back to opening the first file's folder
 * when the bus or the service fails.
 */
#include "DesktopWorkspace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

extern char** environ;

namespace pavlune {
namespace {

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

DesktopWorkspace::DesktopWorkspace(QDBusConnection bus) : bus_(std::move(bus)) {}

bool DesktopWorkspace::openUrl(const QUrl& url) {
    // A URL without a scheme, such as "example.org/page", counts as relative and is refused.
    if (!url.isValid() || url.isRelative()) return false;
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::openUrlReportingFailure(const QUrl& url, std::function<void()> failed) {
    if (!url.isValid() || url.isRelative()) {
        if (failed) failed();
        return;
    }
    const QByteArray opener = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(url) && failed) failed();
        return;
    }
    const QByteArray address = url.toEncoded();
    char* const argv[] = {const_cast<char*>(opener.constData()), const_cast<char*>(address.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A spawned child inherits the signal mask; the empty one keeps signals blocked in this thread
    // from staying blocked in xdg-open.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, opener.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        if (failed) failed();
        return;
    }
    // Through syscall(): this C library's header declares pidfd_open without C linkage.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Without a process descriptor the start is all there is to go by.
    if (process < 0) return;
    auto* ended = new QSocketNotifier(process, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(ended, &QSocketNotifier::activated, ended, [ended, process, failed = std::move(failed)] {
        // The notifier must stop watching before the descriptor is closed, and deleteLater() is
        // needed because this code runs inside its own signal.
        ended->setEnabled(false);
        siginfo_t status{};
        // Collects the child's exit status, which also keeps it from remaining a zombie. Exit 0
        // stays silent; exit 3, or death by a signal, calls failed.
        const bool reaped = ::waitid(P_PIDFD, static_cast<id_t>(process), &status, WEXITED) == 0;
        ::close(process);
        ended->deleteLater();
        if (reaped && !(status.si_code == CLD_EXITED && status.si_status == 0) && failed) failed();
    });
}

void DesktopWorkspace::reveal(const QString& path) { revealAll(QStringList{path}); }

void DesktopWorkspace::revealAll(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // Copied because the reply arrives after this method has returned, when the caller's list may
    // be gone.
    const QString first = paths.first();
    if (!bus_.isConnected()) {
        openFolderOf(first);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    // Paths are made absolute because the file manager does not share this program's working
    // directory.
    for (const QString& path : paths) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    call << uris << QString();
    // The watcher has no parent and deletes itself once finished; a service silent for 5000 ms
    // ends as an error and so opens the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [first](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) openFolderOf(first);
        finished->deleteLater();
    });
}

}  // namespace pavlune
