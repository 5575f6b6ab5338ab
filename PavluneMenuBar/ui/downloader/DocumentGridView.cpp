/*
 * Lays out tiles in content coordinates, computed from the viewport width on each call, and shifts
 * them by the scroll value for drawing and hit testing. tileRect maps a row to its place and
 * indexAt does the reverse, so the two must change together. Scrolling, resizing, showing and
 * model changes start a zero-length timer that ends in a tilesInView signal. Painting starts the
 * spinner timer when it meets a loading tile, and the timer stops itself. Mouse and keyboard
 * handlers move only the current index; the selected look comes from the model's roles, not from
 * the view's selection.
 */
#include "ui/downloader/DocumentGridView.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimerEvent>
#include <QToolTip>

#include "ui/downloader/DocumentTile.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

void DocumentTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    DocumentTile tile;
    tile.title = index.data(TileRole::title).toString();
    tile.dateLine = index.data(TileRole::dateLine).toString();
    tile.thumbnail = static_cast<TileThumbnail>(index.data(TileRole::thumbnail).toInt());
    // The image is asked for only when it will be drawn, since the model has to look it up.
    if (tile.thumbnail == TileThumbnail::readyImage) tile.image = index.data(TileRole::image).value<QImage>();
    tile.selected = index.data(TileRole::selected).toBool();
    // paintEvent puts the view into option.widget; under another widget the spinner is drawn at
    // angle 0.
    const auto* grid = qobject_cast<const DocumentGridView*>(option.widget);
    tile.paint(*painter, QRectF(option.rect), option.palette, grid ? grid->spinnerAngle() : 0);
}

QSize DocumentTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {static_cast<int>(DocumentGridColumns::maximumWidth), static_cast<int>(std::ceil(DocumentTile::height()))};
}

DocumentGridView::DocumentGridView(QWidget* parent)
    : QAbstractItemView(parent), tileHeight_(static_cast<int>(std::ceil(DocumentTile::height()))) {
    setItemDelegate(new DocumentTileDelegate(this));
    // The selection lives behind TileRole::selected, so Qt's own selection is turned off and the
    // selection overrides below stay empty.
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    setMouseTracking(false);
    verticalScrollBar()->setSingleStep(24);
    // A single shot of zero length runs once control returns to the event loop, so a burst of
    // scrolls and resizes ends in one report.
    inViewPass_.setSingleShot(true);
    inViewPass_.setInterval(0);
    connect(&inViewPass_, &QTimer::timeout, this, &DocumentGridView::reportTilesInView);
}

void DocumentGridView::setTilesEnabled(bool enabled) {
    if (tilesEnabled_ == enabled) return;
    tilesEnabled_ = enabled;
    viewport()->update();
}

void DocumentGridView::setModel(QAbstractItemModel* model) {
    QAbstractItemView::setModel(model);
    scheduleInViewPass();
}

void DocumentGridView::reset() {
    QAbstractItemView::reset();
    // The scroll range must match the new row count before the repaint reads the scroll value.
    updateGeometries();
    viewport()->update();
    scheduleInViewPass();
}

int DocumentGridView::rowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

DocumentGridColumns DocumentGridView::columns() const {
    return documentGridColumns(viewport()->width() - 2.0 * margin);
}

int DocumentGridView::contentHeight() const {
    const int count = rowCount();
    if (count == 0) return 0;
    // Rounds up to whole lines: 7 tiles in 3 columns give (7 + 2) / 3 = 3 lines, with 2 gaps
    // between them.
    const int rows = (count + columns().count - 1) / columns().count;
    return 2 * margin + rows * tileHeight_ + (rows - 1) * rowSpacing;
}

QRect DocumentGridView::tileRect(int row) const {
    const DocumentGridColumns c = columns();
    const int line = row / c.count;
    const int column = row % c.count;
    const double left = margin + c.left(column);
    // Both edges are rounded, not the width, so rounding errors don't add up across a line. In a
    // viewport 690 wide the columns are 203.3 wide: the first tile runs from 20 to 223 and the
    // second from 243 to 447, so they are 203 and 204 wide.
    return QRect(static_cast<int>(std::round(left)), margin + line * (tileHeight_ + rowSpacing),
                 static_cast<int>(std::round(left + c.width)) - static_cast<int>(std::round(left)), tileHeight_);
}

QRect DocumentGridView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The scroll value turns content coordinates into viewport coordinates.
    return tileRect(index.row()).translated(0, -verticalOffset());
}

void DocumentGridView::scrollTo(const QModelIndex& index, ScrollHint) {
    const QRect rect = visualRect(index);
    if (rect.isNull()) return;
    if (rect.top() < 0) {
        // The top is negative here, so adding it scrolls up. With value 300 and top -50 the new
        // value is 230, which leaves the tile 20 below the viewport's edge.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.top() - margin);
    } else if (rect.bottom() > viewport()->height()) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rect.bottom() - viewport()->height() + margin);
    }
}

QModelIndex DocumentGridView::indexAt(const QPoint& point) const {
    if (!model()) return {};
    const DocumentGridColumns c = columns();
    // From here y counts from the top of the first line in content coordinates; a negative value
    // lies in the top margin.
    const int y = point.y() + verticalOffset() - margin;
    if (y < 0) return {};
    const int line = y / (tileHeight_ + rowSpacing);
    // The gap below a line belongs to no tile, so a click there counts as empty space.
    if (y - line * (tileHeight_ + rowSpacing) >= tileHeight_) return {};
    const double x = point.x() - margin - c.offset;
    if (x < 0) return {};
    const int column = static_cast<int>(x / (c.width + DocumentGridColumns::spacing));
    // Rejects the space right of the last column and the gaps between columns.
    if (column >= c.count || x - column * (c.width + DocumentGridColumns::spacing) >= c.width) return {};
    const int row = line * c.count + column;
    // The last line may be partly filled; its free places have no row.
    if (row >= rowCount()) return {};
    return model()->index(row, 0, rootIndex());
}

QModelIndexList DocumentGridView::indexesInView() const {
    QModelIndexList indexes;
    const int count = rowCount();
    if (count == 0) return indexes;
    const DocumentGridColumns c = columns();
    const int stride = tileHeight_ + rowSpacing;
    const int top = verticalOffset() - margin;
    const int bottom = top + viewport()->height();
    // The top is negative while the upper margin is in view, hence the lower bound of zero. Only
    // the lines from first to last are visited, so the cost doesn't grow with the number of
    // documents.
    const int firstLine = std::max(0, top / stride);
    const int lastLine = std::max(0, bottom / stride);
    for (int row = firstLine * c.count; row < std::min(count, (lastLine + 1) * c.count); ++row) {
        // A line can be in the range with only its gap showing; this check drops its tiles.
        if (tileRect(row).translated(0, -verticalOffset()).intersects(viewport()->rect())) {
            indexes.append(model()->index(row, 0, rootIndex()));
        }
    }
    return indexes;
}

QString DocumentGridView::toolTipAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {};
    // A tile with a tooltip of its own shows it anywhere on it.
    if (const QString whole = index.data(Qt::ToolTipRole).toString(); !whole.isEmpty()) return ui::plainToolTip(whole);
    if (!DocumentTile::titleRect(QRectF(visualRect(index))).contains(point)) return {};
    return ui::plainToolTip(index.data(TileRole::title).toString());
}

QModelIndex DocumentGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rowCount();
    if (count == 0) return {};
    const QModelIndex current = currentIndex();
    // Nothing current yet: any move starts at the first tile.
    if (!current.isValid()) return model()->index(0, 0, rootIndex());
    const int columnCount = columns().count;
    int row = current.row();
    switch (action) {
    case MoveLeft:
    case MovePrevious: row -= 1; break;
    case MoveRight:
    case MoveNext: row += 1; break;
    case MoveUp: row -= columnCount; break;
    case MoveDown:
        // Down from a row above a shorter last row lands on the last tile.
        if (row + columnCount >= count && row / columnCount < (count - 1) / columnCount) row = count - 1;
        else row += columnCount;
        break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    default: break;
    }
    // A move past either end returns the current tile, not an invalid index, so keyPressEvent
    // still reports a click on it.
    if (row < 0 || row >= count) return current;
    return model()->index(row, 0, rootIndex());
}
int DocumentGridView::horizontalOffset() const { return 0; }
int DocumentGridView::verticalOffset() const { return verticalScrollBar()->value(); }
bool DocumentGridView::isIndexHidden(const QModelIndex&) const { return false; }
void DocumentGridView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}
QRegion DocumentGridView::visualRegionForSelection(const QItemSelection&) const { return {}; }

void DocumentGridView::updateGeometries() {
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    // When the content shrinks, setRange also pulls the scroll value back into the range, so the
    // view can't stay scrolled past the end.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - page));
    QAbstractItemView::updateGeometries();
}

void DocumentGridView::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
    // The scroll bar, the wheel and scrollTo all arrive here, so this one call covers every way of
    // scrolling.
    scheduleInViewPass();
}

void DocumentGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>&) {
    // Only the tiles in view are repainted; a row out of view costs nothing.
    const QRect area = viewport()->rect();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const QRect rect = tileRect(row).translated(0, -verticalOffset());
        if (rect.intersects(area)) viewport()->update(rect);
    }
}

void DocumentGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    viewport()->update();
    scheduleInViewPass();
}

void DocumentGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.widget = this;
    bool loading = false;
    for (const QModelIndex& index : indexesInView()) {
        option.rect = visualRect(index);
        if (!option.rect.intersects(event->rect())) continue;
        itemDelegateForIndex(index)->paint(&painter, option, index);
        // Only tiles inside the repainted area are checked. A tile that turns to loading gets here
        // through the update in dataChanged.
        loading = loading || isLoading(index);
    }
    // Starting the timer from painting means that it is started only for tiles that are really
    // drawn; timerEvent stops it.
    if (loading && !spinner_.isActive()) spinner_.start(80, this);
    // The ring comes after all tiles so that no neighbour covers it. Moving the outline in by 1
    // keeps the pen of width 2 inside focusRect, the area that focus and current changes repaint.
    if (hasFocus() && currentIndex().isValid()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::color(ui::ColorRole::accent, palette()), 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(focusRect(currentIndex())).adjusted(1, 1, -1, -1), 10, 10);
    }
}

// The ring around the current tile, in the gap between tiles.
QRect DocumentGridView::focusRect(const QModelIndex& index) const {
    return visualRect(index).adjusted(-focusRingGap, -focusRingGap, focusRingGap, focusRingGap);
}

void DocumentGridView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Keys on the number pad carry this modifier; without removing it, its Enter would fail the
    // comparisons with NoModifier.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Must come before the modifier check, which hands combinations with Ctrl to the base class.
    if (event->matches(QKeySequence::SelectAll)) {
        emit selectAllRequested();
        return;
    }
    // Shift is let through for the arrows, which pass it on in tileClicked; Return, F2 and Delete
    // with Shift are consumed without a report.
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier) {
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    std::optional<CursorAction> move;
    switch (event->key()) {
    case Qt::Key_Left: move = MoveLeft; break;
    case Qt::Key_Right: move = MoveRight; break;
    case Qt::Key_Up: move = MoveUp; break;
    case Qt::Key_Down: move = MoveDown; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current.isValid() && tilesEnabled_ && modifiers == Qt::NoModifier) emit openRequested(current);
        return;
    case Qt::Key_F2:
        if (current.isValid() && modifiers == Qt::NoModifier) emit renameRequested(current);
        return;
    case Qt::Key_Delete:
        if (modifiers == Qt::NoModifier) emit deleteRequested();
        return;
    default: break;
    }
    if (!move) {
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    if (!tilesEnabled_) return;
    const QModelIndex next = moveCursor(*move, modifiers);
    if (!next.isValid()) return;
    // The current tile moves and scrolls into view before the signal, so a receiver finds the view
    // already in its new state.
    setCurrentIndex(next);
    scrollTo(next);
    emit tileClicked(next, modifiers);
}

void DocumentGridView::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    if (currentIndex().isValid()) viewport()->update(focusRect(currentIndex()));
}

void DocumentGridView::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    if (currentIndex().isValid()) viewport()->update(focusRect(currentIndex()));
}

void DocumentGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // The ring lies outside the tile, so both the old and the new place are repainted by
    // focusRect, not visualRect.
    if (previous.isValid()) viewport()->update(focusRect(previous));
    if (current.isValid()) viewport()->update(focusRect(current));
}

bool DocumentGridView::isLoading(const QModelIndex& index) const {
    const auto kind = static_cast<TileThumbnail>(index.data(TileRole::thumbnail).toInt());
    // A tile with no thumbnail entry yet is treated as loading, so it spins until its entry
    // arrives.
    return kind == TileThumbnail::loading || kind == TileThumbnail::noEntry;
}

void DocumentGridView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinner_.timerId()) {
        QAbstractItemView::timerEvent(event);
        return;
    }
    // Steps of 30 degrees every 80 ms make a full turn in 12 steps, or 960 ms.
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    bool any = false;
    if (isVisible()) {
        for (const QModelIndex& index : indexesInView()) {
            if (!isLoading(index)) continue;
            any = true;
            viewport()->update(visualRect(index));
        }
    }
    // A hidden view leaves any at false, so the timer stops there too; the next paint with a
    // loading tile starts it again.
    if (!any) spinner_.stop();
}

void DocumentGridView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
    scheduleInViewPass();
}

void DocumentGridView::showEvent(QShowEvent* event) {
    QAbstractItemView::showEvent(event);
    scheduleInViewPass();
}

void DocumentGridView::scheduleInViewPass() {
    // A pass already waiting will see the latest scroll position and size, so it needn't be
    // restarted.
    if (!inViewPass_.isActive()) inViewPass_.start();
}

void DocumentGridView::reportTilesInView() {
    // Nothing is reported while hidden; showEvent schedules a new pass when the grid appears.
    if (!isVisible() || !model()) return;
    const QModelIndexList indexes = indexesInView();
    if (!indexes.isEmpty()) emit tilesInView(indexes);
}

void DocumentGridView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        // Comes before the tilesEnabled_ check, so clicks on empty space are reported even while
        // the tiles are disabled.
        emit emptySpaceClicked();
        return;
    }
    if (!tilesEnabled_) return;
    setCurrentIndex(index);
    emit tileClicked(index, event->modifiers());
}

// No rubber band, no drag, no item selection of the view's own.
void DocumentGridView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void DocumentGridView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void DocumentGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    // Qt delivers a normal press before the double click, so tileClicked has already been sent for
    // this tile.
    if (index.isValid() && tilesEnabled_) emit tileDoubleClicked(index);
}

void DocumentGridView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    const QModelIndex index = indexAt(event->pos());
    // The current tile stays where it is on a context click.
    if (index.isValid()) emit tileContextMenuRequested(index, event->globalPos());
}

bool DocumentGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // The tile's rectangle makes Qt hide the tooltip once the pointer leaves that tile.
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(indexAt(help->pos())));
        }
        // Returning true in both cases keeps the event from the base class, which would ask the
        // delegate for a tooltip.
        return true;
    }
    return QAbstractItemView::viewportEvent(event);
}

}  // namespace pavlune
