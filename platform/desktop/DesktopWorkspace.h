#pragma once

#include <QDBusConnection>

#include "Workspace.h"

namespace pavlune {

// Opens with the desktop's chosen programs (xdg-open underneath) and reveals through the file
// manager's FileManager1 service, or, where none answers, by opening the file's folder.
class DesktopWorkspace final : public Workspace {
public:
    explicit DesktopWorkspace(QDBusConnection bus = QDBusConnection::sessionBus());
    bool openUrl(const QUrl& url) override;
    // xdg-open as a child of ours, watched until it ends: its exit status says whether anything
    // opened. It is neither waited for nor stopped with this program, since it may stay as long
    // as the browser it started.
    void openUrlReportingFailure(const QUrl& url, std::function<void()> failed) override;
    void reveal(const QString& path) override;
    void revealAll(const QStringList& paths) override;

private:
    QDBusConnection bus_;
};

}  // namespace pavlune
