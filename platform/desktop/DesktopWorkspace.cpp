#include "DesktopWorkspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace pavlune {
namespace {

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

DesktopWorkspace::DesktopWorkspace(QDBusConnection bus) : bus_(std::move(bus)) {}

bool DesktopWorkspace::openUrl(const QUrl& url) {
    if (!url.isValid() || url.isRelative()) return false;
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::reveal(const QString& path) { revealAll(QStringList{path}); }

void DesktopWorkspace::revealAll(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QString first = paths.first();
    if (!bus_.isConnected()) {
        openFolderOf(first);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    QStringList uris;
    for (const QString& path : paths) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [first](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) openFolderOf(first);
        finished->deleteLater();
    });
}

}  // namespace pavlune
