/*
 * Builds the context menu of a document tile. documentMenuEntries decides which entries appear and
 * whether they are enabled, from three flags and without touching a widget; the DocumentMenu
 * constructor works out those flags from the downloader model and turns each entry into an action
 * that calls back into it. Single-document actions use the clicked document, while download and
 * remove use the whole target list.
 */
#include "ui/downloader/DocumentMenu.h"

#include <QPointer>

#include "Localization.h"
#include "downloader/DocumentDownloaderModel.h"

namespace pavlune {

std::vector<DocumentMenuEntry> documentMenuEntries(bool single, bool thumbnailFailed, bool busy) {
    using E = DocumentMenuEntry;
    std::vector<E> entries;
    const bool enabled = !busy;
    // Several documents give only download, a separator and remove; a single one adds open and
    // rename, and a failed thumbnail adds a second separator and the reload entry. While busy the
    // same entries are shown, but disabled.
    if (single) entries.push_back({E::open, enabled});
    entries.push_back({E::download, enabled});
    if (single) entries.push_back({E::rename, enabled});
    entries.push_back({E::separator, true});
    entries.push_back({E::remove, enabled});
    if (single && thumbnailFailed) {
        entries.push_back({E::separator, true});
        entries.push_back({E::reloadThumbnail, enabled});
    }
    return entries;
}

QString documentMenuText(DocumentMenuEntry::Kind kind) {
    switch (kind) {
    case DocumentMenuEntry::open: return QString::fromStdString(L("開く"));
    case DocumentMenuEntry::download: return QString::fromStdString(L("ダウンロード"));
    case DocumentMenuEntry::rename: return QString::fromStdString(L("名称変更"));
    case DocumentMenuEntry::remove: return QString::fromStdString(L("削除"));
    case DocumentMenuEntry::reloadThumbnail: return QString::fromStdString(L("サムネイルを再読み込み"));
    case DocumentMenuEntry::separator: break;
    }
    return {};
}

DocumentMenu::DocumentMenu(DocumentDownloaderModel& model, const DocumentSummary& document, QWidget* parent)
    : QMenu(parent), targets_(model.targets(document)) {
    const bool single = targets_.size() == 1;
    const auto state = model.thumbnails().find(document.id);
    const bool failed = state != model.thumbnails().end() && state->second.kind == TileState::failed;
    // An operation under way counts as busy. This is read once, so an open menu doesn't follow
    // later changes.
    entries_ = documentMenuEntries(single, failed, model.operation().has_value());

    // The model may be destroyed while the menu is open; each handler then finds a null pointer
    // and does nothing.
    QPointer<DocumentDownloaderModel> target(&model);
    for (const DocumentMenuEntry& entry : entries_) {
        if (entry.kind == DocumentMenuEntry::separator) {
            addSeparator();
            continue;
        }
        QAction* action = addAction(documentMenuText(entry.kind));
        action->setEnabled(entry.enabled);
        // Tags the action with its kind so that action() can find it without relying on the
        // translated text.
        action->setProperty("menuEntry", static_cast<int>(entry.kind));
        // The handlers capture copies, so a selection change while the menu is open doesn't alter
        // what gets downloaded or deleted.
        const std::vector<DocumentSummary> targets = targets_;
        switch (entry.kind) {
        case DocumentMenuEntry::open:
            connect(action, &QAction::triggered, this, [target, document] {
                if (target) target->open(document, AnalyticsEvent::OpenFrom::all);
            });
            break;
        case DocumentMenuEntry::download:
            connect(action, &QAction::triggered, this, [target, targets] {
                if (target) target->download(targets);
            });
            break;
        case DocumentMenuEntry::rename:
            connect(action, &QAction::triggered, this, [target, document] {
                if (target) target->setRenaming(document);
            });
            break;
        case DocumentMenuEntry::remove:
            connect(action, &QAction::triggered, this, [target, targets] {
                if (target) target->deleteDocuments(targets);
            });
            break;
        case DocumentMenuEntry::reloadThumbnail:
            connect(action, &QAction::triggered, this, [target, document] {
                if (target) target->reloadThumbnail(document);
            });
            break;
        case DocumentMenuEntry::separator: break;
        }
    }
}

QAction* DocumentMenu::action(DocumentMenuEntry::Kind kind) const {
    for (QAction* action : actions()) {
        // Separators carry no tag, and a missing property would read as 0 and match the kind with
        // that value, hence the isValid check. The result is null when the menu lacks the entry.
        if (action->property("menuEntry").isValid() && action->property("menuEntry").toInt() == static_cast<int>(kind)) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace pavlune
