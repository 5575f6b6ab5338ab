/*
 * Turns the current favourites folder into list rows for the grid and keeps them in step with the
 * downloader model. Each change builds a fresh row list with rowsNow and compares it with the
 * stored one, so that a view is reset only when needed and otherwise told about single rows. rows_
 * and states_ run in parallel: states_ remembers the thumbnail state last announced for each row,
 * while the image itself is fetched from the downloader model when data is asked for.
 */
#include "ui/downloader/FavoritesGridModel.h"

#include <algorithm>

#include "Localization.h"
#include "documents/FavoriteTree.h"
#include "ui/downloader/FolderTile.h"
#include "ui/downloader/MissingDocumentTile.h"

namespace pavlune {

FavoritesGridModel::FavoritesGridModel(DocumentDownloaderModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(&model) {
    using M = DocumentDownloaderModel;
    // documentsChanged matters as well, because a favourite whose document enters or leaves the
    // list switches between a document row and a missing one.
    for (auto signal : {&M::favoritesChanged, &M::favoriteDirectoryIDChanged, &M::documentsChanged})
        connect(&model, signal, this, &FavoritesGridModel::refreshRows);
    connect(&model, &M::thumbnailsChanged, this, &FavoritesGridModel::refreshStates);
    refreshRows();
}

int FavoritesGridModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const FavoritesGridModel::Row* FavoritesGridModel::row(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

std::vector<FavoritesGridModel::Row> FavoritesGridModel::rowsNow() const {
    std::vector<Row> rows;
    // No rows are shown while the favourites are not loaded, or when the current folder is not
    // found in them.
    if (!model_ || !model_->favorites()) return rows;
    const std::optional<FavoriteNode> folder = model_->favorites()->directory(model_->favoriteDirectoryID());
    if (!folder) return rows;
    for (FavoriteNode& node : folder->orderedChildren()) {
        Row row;
        if (node.isDirectory()) {
            row.kind = FavoriteRowKind::folder;
        } else if (auto document = model_->summary(node.documentID)) {
            row.kind = FavoriteRowKind::document;
            row.document = std::move(document);
        } else {
            row.kind = FavoriteRowKind::missing;
        }
        // The node is moved last, because the kind test and the document lookup above still read
        // it.
        row.node = std::move(node);
        rows.push_back(std::move(row));
    }
    return rows;
}

QVariant FavoritesGridModel::data(const QModelIndex& index, int role) const {
    const Row* row = index.isValid() ? this->row(index.row()) : nullptr;
    if (row == nullptr || !model_) return {};
    // The index is in range because row() checked it against rows_, and states_ has one entry per
    // row.
    const RowState& state = states_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case FavoriteRole::kind: return static_cast<int>(row->kind);
    case Qt::DisplayRole:
    case TileRole::title:
        switch (row->kind) {
        case FavoriteRowKind::folder: return FolderTile::of(row->node).name;
        case FavoriteRowKind::document: return QString::fromStdString(row->document->displayTitle());
        case FavoriteRowKind::missing: return MissingDocumentTile::of(row->node).title;
        }
        return {};
    case FavoriteRole::count:
        return row->kind == FavoriteRowKind::folder ? FolderTile::of(row->node).count : QString();
    case TileRole::dateLine:
        return row->kind == FavoriteRowKind::document ? DocumentTile::dateLineOf(*row->document) : QString();
    // Only a document's tile waits for anything: the others have no spinner to turn.
    case TileRole::thumbnail:
        return static_cast<int>(row->kind == FavoriteRowKind::document ? state.thumbnail : TileThumbnail::readyEmpty);
    case TileRole::image: {
        if (row->kind != FavoriteRowKind::document || state.thumbnail != TileThumbnail::readyImage) return {};
        // The lookup is repeated here because the entry may have gone since the state was
        // recorded. The result is then an empty value, not an error.
        const auto& thumbnails = model_->thumbnails();
        const auto entry = thumbnails.find(row->document->id);
        return entry == thumbnails.end() ? QVariant() : QVariant(entry->second.image);
    }
    case TileRole::selected: return false;
    case TileRole::documentID:
        return row->kind == FavoriteRowKind::document ? QString::fromStdString(row->document->id) : QString();
    case Qt::ToolTipRole:
        switch (row->kind) {
        case FavoriteRowKind::folder: return QString::fromStdString(L("クリックして開きます"));
        case FavoriteRowKind::missing: return QString::fromStdString(L("このドキュメントは一覧にありません"));
        case FavoriteRowKind::document: return {};
        }
        return {};
    default: return {};
    }
}

// Rows without a document keep the default state, so they never differ in refreshStates. The
// image's cache key is part of the state so that one ready image replacing another counts as a
// change, although the thumbnail kind stays the same.
FavoritesGridModel::RowState FavoritesGridModel::stateOf(const Row& row) const {
    RowState state;
    if (row.kind != FavoriteRowKind::document) return state;
    const auto& thumbnails = model_->thumbnails();
    const auto entry = thumbnails.find(row.document->id);
    const TileState* tile = entry == thumbnails.end() ? nullptr : &entry->second;
    state.thumbnail = DocumentTile::thumbnailOf(tile);
    if (state.thumbnail == TileThumbnail::readyImage) state.imageKey = tile->image.cacheKey();
    return state;
}

void FavoritesGridModel::refreshRows() {
    if (!model_) return;
    std::vector<Row> rows = rowsNow();
    // The comparison also covers length and order, so an added, removed or moved entry resets the
    // model, as does a missing document that becomes available.
    const auto sameEntry = [](const Row& a, const Row& b) { return a.kind == b.kind && a.node.id == b.node.id; };
    if (!std::ranges::equal(rows, rows_, sameEntry)) {
        beginResetModel();
        rows_ = std::move(rows);
        // The states are rebuilt before endResetModel, since views may ask for data as soon as the
        // reset ends and data() indexes both vectors.
        states_.clear();
        for (const Row& row : rows_) states_.push_back(stateOf(row));
        endResetModel();
        return;
    }
    // The same entries: a renamed folder or document repaints its tile only.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The difference has to be taken before the move on the next line empties the new row. The
        // signal then names no roles, which tells views that any of them may have changed.
        const bool changed = rows_[i].node != rows[i].node || rows_[i].document != rows[i].document;
        rows_[i] = std::move(rows[i]);
        if (changed) emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    refreshStates();
}

void FavoritesGridModel::refreshStates() {
    if (!model_) return;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RowState state = stateOf(rows_[i]);
        // Rows whose state is unchanged stay silent, so one finished thumbnail repaints one tile
        // and not the whole grid. The new state is stored before the signal, because data() reads
        // it when a view reacts.
        if (state == states_[i]) continue;
        states_[i] = state;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {TileRole::thumbnail, TileRole::image});
    }
}

}  // namespace pavlune
