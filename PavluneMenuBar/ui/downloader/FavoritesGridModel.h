#pragma once

#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QPointer>

#include "documents/FavoriteNode.h"
#include "downloader/DocumentDownloaderModel.h"
#include "ui/downloader/DocumentTile.h"

namespace pavlune {

// What a row of the favourites grid is.
enum class FavoriteRowKind { folder, document, missing };

// The roles of the favourites grid besides TileRole.
namespace FavoriteRole {
enum : int {
    kind = 0x0200,  // int: FavoriteRowKind
    count,          // QString: a folder's "%@項目"
};
}  // namespace FavoriteRole

// The favourites grid's rows: the entries of the folder the downloader model shows, folders
// first, each a folder, a document of the user's list (looked up in the whole list, not the
// search's) with its thumbnail state, or a missing document. Rows are reset only when the
// entries or their kinds change; a thumbnail is a dataChanged of its row.
class FavoritesGridModel final : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        FavoriteRowKind kind = FavoriteRowKind::folder;
        FavoriteNode node;
        std::optional<DocumentSummary> document;  // for a document row
    };

    explicit FavoritesGridModel(DocumentDownloaderModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The row; null when out of range.
    const Row* row(int row) const;

private:
    struct RowState {
        TileThumbnail thumbnail = TileThumbnail::noEntry;
        qint64 imageKey = 0;
        bool operator==(const RowState&) const = default;
    };

    std::vector<Row> rowsNow() const;
    RowState stateOf(const Row& row) const;
    void refreshRows();
    void refreshStates();

    QPointer<DocumentDownloaderModel> model_;
    std::vector<Row> rows_;
    std::vector<RowState> states_;
};

}  // namespace pavlune
