#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QPointer>

#include "downloader/DocumentDownloaderModel.h"
#include "ui/downloader/DocumentTile.h"

namespace pavlune {

// The documents grid's rows: a snapshot of the downloader model's visible documents with their
// thumbnail state and selection flag (the TileRole roles). The rows are reset only when the
// visible ids change; a new thumbnail, a selection change or a new title is a dataChanged of the
// rows it touches, so the view keeps its scroll position.
class DocumentGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DocumentGridModel(DocumentDownloaderModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The document of a row; null when out of range.
    const DocumentSummary* document(int row) const;
    const std::vector<DocumentSummary>& documents() const { return rows_; }

private:
    struct RowState {
        TileThumbnail thumbnail = TileThumbnail::noEntry;
        qint64 imageKey = 0;
        bool selected = false;
    };

    RowState stateOf(const DocumentSummary& document) const;
    void refreshRows();
    void refreshStates();

    QPointer<DocumentDownloaderModel> model_;
    std::vector<DocumentSummary> rows_;
    std::vector<RowState> states_;
};

}  // namespace pavlune
