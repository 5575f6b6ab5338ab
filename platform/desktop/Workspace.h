#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace pavlune {

// Opening things with the user's own programs.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens a web address or a local file (a file URL) with the program the desktop chose for it;
    // false when nothing could be started.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows a local file selected in the file manager, else opens its folder.
    virtual void reveal(const QString& path) = 0;
    // Shows several files selected in one file-manager window; by default the first alone.
    virtual void revealAll(const QStringList& paths) {
        if (!paths.isEmpty()) reveal(paths.first());
    }
};

}  // namespace pavlune
