#pragma once

#include <vector>

#include <QMenu>
#include <QString>

#include "documents/DocumentSummary.h"

namespace pavlune {

class DocumentDownloaderModel;

// One entry of a document's context menu.
struct DocumentMenuEntry {
    enum Kind { open, download, rename, separator, remove, reloadThumbnail };
    Kind kind;
    bool enabled = true;
    bool operator==(const DocumentMenuEntry&) const = default;
};

// The entries for a menu over one document (`single`) or a multiple selection, whether that
// document's thumbnail failed, and whether an operation runs (then nothing is enabled).
std::vector<DocumentMenuEntry> documentMenuEntries(bool single, bool thumbnailFailed, bool busy);
QString documentMenuText(DocumentMenuEntry::Kind kind);

// The context menu of a document tile. Its targets are fixed when it is built: the document, or
// the visible selection when the document is part of a multiple selection. It can be inspected
// without being shown.
class DocumentMenu final : public QMenu {
    Q_OBJECT
public:
    DocumentMenu(DocumentDownloaderModel& model, const DocumentSummary& document, QWidget* parent = nullptr);
    const std::vector<DocumentMenuEntry>& entries() const { return entries_; }
    const std::vector<DocumentSummary>& targets() const { return targets_; }
    // The action of an entry; null when the menu does not have it.
    QAction* action(DocumentMenuEntry::Kind kind) const;

private:
    std::vector<DocumentMenuEntry> entries_;
    std::vector<DocumentSummary> targets_;
};

}  // namespace pavlune
