#pragma once

#include <QAbstractItemView>
#include <QBasicTimer>
#include <QStyledItemDelegate>
#include <QTimer>

#include "ui/downloader/DocumentGridColumns.h"

namespace pavlune {

// Draws a row with the TileRole roles as a DocumentTile.
class DocumentTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A document grid: one view over any item model whose rows carry the TileRole roles, laid out in
// the columns of documentGridColumns with 20 of margin and 24 between rows. Only the rows in view
// are drawn. The view reports what happens to the tiles and leaves the effect to its owner:
// clicks, double clicks, context clicks, a click on no tile, and, once after each scroll, resize
// or reset, the tiles in view. One timer turns the spinners of the loading tiles in view and
// stops when there is none.
//
// From the keyboard: the current tile (ringed while the grid has the focus) follows clicks; an
// arrow moves it and reports a click there (with Shift held, an extending one); Return reports it
// opened, F2 renamed; Delete and Ctrl+A report their wish.
class DocumentGridView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int margin = 20;
    static constexpr int rowSpacing = 24;
    // The focus ring lies this far outside the current tile.
    static constexpr int focusRingGap = 5;

    explicit DocumentGridView(QWidget* parent = nullptr);

    // While false, clicks and double clicks on tiles report nothing (context clicks still do).
    void setTilesEnabled(bool enabled);
    bool tilesEnabled() const { return tilesEnabled_; }

    DocumentGridColumns columns() const;
    int tileHeight() const { return tileHeight_; }
    // The rows whose tiles are at least partly in view; empty when there is none.
    QModelIndexList indexesInView() const;
    // The tooltip at a viewport point: a row's own (Qt::ToolTipRole) anywhere on its tile, else
    // the whole title over a tile's title, else nothing.
    QString toolTipAt(const QPoint& point) const;
    int spinnerAngle() const { return spinnerAngle_; }
    bool spinnerRunning() const { return spinner_.isActive(); }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void setModel(QAbstractItemModel* model) override;
    void reset() override;

signals:
    void tileClicked(const QModelIndex& index, Qt::KeyboardModifiers modifiers);
    void tileDoubleClicked(const QModelIndex& index);
    void tileContextMenuRequested(const QModelIndex& index, const QPoint& globalPosition);
    void emptySpaceClicked();
    void tilesInView(const QModelIndexList& indexes);
    void openRequested(const QModelIndex& index);
    void renameRequested(const QModelIndex& index);
    void deleteRequested();
    void selectAllRequested();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int rowCount() const;
    int contentHeight() const;
    // The tile's rectangle in content coordinates.
    QRect tileRect(int row) const;
    QRect focusRect(const QModelIndex& index) const;
    void scheduleInViewPass();
    void reportTilesInView();
    bool isLoading(const QModelIndex& index) const;
    void startSpinnerIfLoading();

    bool tilesEnabled_ = true;
    int tileHeight_;
    int spinnerAngle_ = 0;
    QBasicTimer spinner_;
    QTimer inViewPass_;
};

}  // namespace pavlune
