/*
 * Keeps each call's arguments in public fields for a test to read back, and answers openUrl with
 * whatever the test set beforehand.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "Workspace.h"

namespace pavlune {

// The test form: remembers what was asked and starts nothing.
class RecordingWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return openSucceeds;
    }
    void reveal(const QString& path) override {
        revealed.append(path);
        ++revealCalls;
    }
    void revealAll(const QStringList& paths) override {
        revealed.append(paths);
        ++revealCalls;
    }

    QList<QUrl> opened;
    QStringList revealed;
    // One revealAll of three paths adds three entries to revealed but only one here.
    int revealCalls = 0;
    bool openSucceeds = true;
};

}  // namespace pavlune
