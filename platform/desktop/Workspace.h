#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace pavlune {

// Opening things with the user's own programs.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens a web address or a local file (a file URL) with the program the desktop chose for it;
    // false when nothing could be started.
    virtual bool openUrl(const QUrl& url) = 0;
    // The same, for a caller that must know when the opener failed after it started (no browser
    // behind it): `failed` runs once, at once or later, when nothing could be opened.
    virtual void openUrlReportingFailure(const QUrl& url, std::function<void()> failed) {
        if (!openUrl(url) && failed) failed();
    }
    // Shows a local file selected in the file manager, else opens its folder.
    virtual void reveal(const QString& path) = 0;
    // Shows several files selected in one file-manager window; by default the first alone.
    virtual void revealAll(const QStringList& paths) {
        if (!paths.isEmpty()) reveal(paths.first());
    }
};

}  // namespace pavlune
