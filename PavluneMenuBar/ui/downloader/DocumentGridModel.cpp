/*
 * Copies the visible documents into rows_, keeps a parallel states_ entry for each row, and turns
 * the downloader model's signals into the narrowest view update that fits. Document, search and
 * sort changes go through refreshRows, which resets or, when the ids are unchanged, updates in
 * place and finishes with refreshStates. Thumbnail and selection changes go straight to
 * refreshStates. The view reads back through data(), which answers from the two lists but fetches
 * the image itself from the downloader model.
 */
#include "ui/downloader/DocumentGridModel.h"

#include <algorithm>

namespace pavlune {

DocumentGridModel::DocumentGridModel(DocumentDownloaderModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(&model) {
    connect(&model, &DocumentDownloaderModel::documentsChanged, this, &DocumentGridModel::refreshRows);
    connect(&model, &DocumentDownloaderModel::searchChanged, this, &DocumentGridModel::refreshRows);
    connect(&model, &DocumentDownloaderModel::sortChanged, this, &DocumentGridModel::refreshRows);
    connect(&model, &DocumentDownloaderModel::thumbnailsChanged, this, &DocumentGridModel::refreshStates);
    connect(&model, &DocumentDownloaderModel::selectionChanged, this, &DocumentGridModel::refreshStates);
    refreshRows();
}

int DocumentGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const DocumentSummary* DocumentGridModel::document(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

QVariant DocumentGridModel::data(const QModelIndex& index, int role) const {
    const DocumentSummary* document = index.isValid() ? this->document(index.row()) : nullptr;
    // model_ becomes null when the downloader model is destroyed, while rows_ still holds its
    // copies, so both need checking.
    if (document == nullptr || !model_) return {};
    const RowState& state = states_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TileRole::title: return QString::fromStdString(document->displayTitle());
    case TileRole::dateLine: return DocumentTile::dateLineOf(*document);
    case TileRole::thumbnail: return static_cast<int>(state.thumbnail);
    case TileRole::image: {
        if (state.thumbnail != TileThumbnail::readyImage) return {};
        const auto& thumbnails = model_->thumbnails();
        // Looked up again because states_ keeps only the image's key; the entry may have gone
        // since the state was taken, which gives an empty value.
        const auto entry = thumbnails.find(document->id);
        return entry == thumbnails.end() ? QVariant() : QVariant(entry->second.image);
    }
    case TileRole::selected: return state.selected;
    case TileRole::documentID: return QString::fromStdString(document->id);
    default: return {};
    }
}

DocumentGridModel::RowState DocumentGridModel::stateOf(const DocumentSummary& document) const {
    RowState state;
    const auto& thumbnails = model_->thumbnails();
    const auto entry = thumbnails.find(document.id);
    const TileState* tile = entry == thumbnails.end() ? nullptr : &entry->second;
    state.thumbnail = DocumentTile::thumbnailOf(tile);
    // The cache key changes when an image is replaced, so a new picture is noticed without
    // comparing pixels.
    if (state.thumbnail == TileThumbnail::readyImage) state.imageKey = tile->image.cacheKey();
    state.selected = model_->selection().contains(document.id);
    return state;
}

void DocumentGridModel::refreshRows() {
    if (!model_) return;
    std::vector<DocumentSummary> visible = model_->visibleDocuments();
    // Compares the ids position by position, so a new sort order counts as a difference and resets
    // the rows.
    const bool sameIDs = std::ranges::equal(visible, rows_, {}, &DocumentSummary::id, &DocumentSummary::id);
    if (!sameIDs) {
        beginResetModel();
        rows_ = std::move(visible);
        states_.clear();
        for (const auto& document : rows_) states_.push_back(stateOf(document));
        endResetModel();
        return;
    }
    // Same rows: a renamed or updated document repaints its tile only.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        // Compared before the move below, which leaves visible[row] without its values.
        const bool changed = rows_[row].displayTitle() != visible[row].displayTitle() ||
                             rows_[row].createdTime != visible[row].createdTime ||
                             rows_[row].updatedTime != visible[row].updatedTime;
        // Stored even when nothing compared here has changed, so the other fields stay current
        // too.
        rows_[row] = std::move(visible[row]);
        if (changed) emit dataChanged(index(static_cast<int>(row)), index(static_cast<int>(row)));
    }
    refreshStates();
}

void DocumentGridModel::refreshStates() {
    if (!model_) return;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const RowState state = stateOf(rows_[row]);
        RowState& old = states_[row];
        // Skipping equal states keeps one finished thumbnail from repainting the whole grid.
        if (state.thumbnail == old.thumbnail && state.imageKey == old.imageKey && state.selected == old.selected) continue;
        old = state;
        const QModelIndex at = index(static_cast<int>(row));
        emit dataChanged(at, at, {TileRole::thumbnail, TileRole::image, TileRole::selected});
    }
}

}  // namespace pavlune
