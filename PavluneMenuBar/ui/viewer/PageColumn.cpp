#include "ui/viewer/PageColumn.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include "ui/toolkit/Painting.h"
#include "ui/viewer/ViewerPage.h"
#include "viewer/DocumentViewerModel.h"

namespace pavlune::ui {

namespace {

// Scroll-bar units stay within an int; a taller column moves more than a point per unit.
constexpr double maxScrollUnits = 1 << 30;
constexpr double lineStep = 40;
// How far a page's shadow reaches past its frame, in points, with room to spare.
constexpr double pageShadowReach = 16;

}  // namespace

PageColumn::PageColumn(std::shared_ptr<DocumentViewerModel> model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(std::move(model)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setPlainScrollBarLook(*verticalScrollBar(), palette());
    connect(model_.get(), &DocumentViewerModel::documentChanged, this, &PageColumn::documentChanged);
    connect(model_.get(), &DocumentViewerModel::previewsChanged, this, &PageColumn::imagesChanged);
    connect(model_.get(), &DocumentViewerModel::rendersChanged, this, &PageColumn::imagesChanged);
    documentChanged();
}

void PageColumn::documentChanged() {
    sizes_.clear();
    if (const auto& document = model_->document()) {
        sizes_.reserve(document->pages().size());
        for (const ServerPage& page : document->pages()) sizes_.push_back(page.outputSizePoints());
    }
    // A reload clears the model's images; what is on screen asks again.
    announced_ = {};
    relayout();
}

void PageColumn::imagesChanged() { viewport()->update(); }

void PageColumn::relayout() {
    layoutScale_ = devicePixelRatioF();
    layout_ = ViewerLayout(viewport()->width(), layoutScale_, sizes_);
    updateScrollBar();
    viewport()->update();
    scheduleAnnounce();
}

void PageColumn::updateScrollBar() {
    const double height = viewport()->height();
    const double maxOffset = std::max(0.0, layout_.extent() - height);
    const double units = std::min(std::ceil(maxOffset), maxScrollUnits);
    unit_ = units > 0 ? maxOffset / units : 1;
    offset_ = std::clamp(offset_, 0.0, maxOffset);
    QScrollBar* bar = verticalScrollBar();
    settingScrollBar_ = true;
    bar->setRange(0, static_cast<int>(units));
    bar->setPageStep(std::max(1, static_cast<int>(height / unit_)));
    bar->setSingleStep(std::max(1, static_cast<int>(lineStep / unit_)));
    bar->setValue(static_cast<int>(std::lround(offset_ / unit_)));
    settingScrollBar_ = false;
}

void PageColumn::scrollToOffset(double offset) {
    const double before = offset_;
    offset_ = std::isnan(offset) ? 0 : offset;
    updateScrollBar();
    moved(before);
}

void PageColumn::scrollContentsBy(int, int) {
    if (settingScrollBar_) return;
    const double before = offset_;
    offset_ = verticalScrollBar()->value() * unit_;
    moved(before);
}

void PageColumn::moved(double before) {
    // A move by whole points at a whole scale shifts what is painted by whole device pixels (the
    // frames are snapped alike wherever they are): the window moves its pixels and only the strip
    // that came into view is painted. Any other move paints the whole view again.
    const double delta = before - offset_;
    const double ratio = viewport()->devicePixelRatioF();
    if (delta == std::round(delta) && ratio == std::round(ratio) && std::abs(delta) < viewport()->height()) {
        if (delta != 0) viewport()->scroll(0, static_cast<int>(delta), pageBand());
    } else {
        viewport()->update();
    }
    scheduleAnnounce();
}

// Beside the pages lies only the colour under them, the same at every offset: a scroll moves only
// the band of the pages and their shadows.
QRect PageColumn::pageBand() const {
    const QRect view = viewport()->rect();
    if (layout_.count() == 0) return view;
    const QRectF page = layout_.pageRect(0);
    const int left = std::max(view.left(), static_cast<int>(std::floor(page.left() - pageShadowReach)));
    const int right = std::min(view.right() + 1, static_cast<int>(std::ceil(page.right() + pageShadowReach)));
    return QRect(left, view.top(), std::max(0, right - left), view.height());
}

void PageColumn::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PageColumn::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // The pixel width follows the screen the window is on.
    if (QWindow* handle = window()->windowHandle())
        connect(handle, &QWindow::screenChanged, this, &PageColumn::relayout, Qt::UniqueConnection);
    relayout();
}

ViewerLayout::Range PageColumn::pagesInView() const { return layout_.visible(offset_, viewport()->height()); }

void PageColumn::scheduleAnnounce() {
    if (announceQueued_) return;
    announceQueued_ = true;
    QTimer::singleShot(0, this, &PageColumn::announce);
}

void PageColumn::announce() {
    announceQueued_ = false;
    if (!isVisible() || !model_->document()) {
        for (int i = announced_.first; i < announced_.last; ++i) model_->pageLeft(i);
        announced_ = {};
        return;
    }
    if (devicePixelRatioF() != layoutScale_) {
        layoutScale_ = devicePixelRatioF();
        layout_ = ViewerLayout(viewport()->width(), layoutScale_, sizes_);
        updateScrollBar();
    }
    const ViewerLayout::Range previous = announced_;
    const ViewerLayout::Range range = pagesInView();
    announced_ = range;
    const std::int64_t pixelWidth = layout_.pixelWidth();
    // Pages passed on the way are withdrawn before the new ones are asked: the worker serves the
    // newest first, and no longer sees the old.
    for (int i = previous.first; i < previous.last; ++i) {
        if (!range.contains(i)) model_->pageLeft(i);
    }
    for (int i = range.first; i < range.last; ++i) {
        if (!previous.contains(i)) model_->pageAppeared(i, pixelWidth);
    }
}

void PageColumn::paintEvent(QPaintEvent* event) {
    // After a scroll only the strip that came into view is asked for.
    const QRectF dirty = QRectF(event->rect()).adjusted(0, -pageShadowReach, 0, pageShadowReach);
    QPainter painter(viewport());
    placeholdersPainted_.clear();
    const auto& document = model_->document();
    if (!document || static_cast<std::size_t>(layout_.count()) != document->pages().size()) {
        painter.fillRect(event->rect(), underPageColor(palette()));
    } else {
        const double ratio = viewport()->devicePixelRatioF();
        // Frames on whole device pixels, so that a render of the frame's size is copied as it is;
        // rounding half up keeps a frame moved by whole pixels the same shape.
        const auto snap = [ratio](double v) { return std::floor(v * ratio + 0.5) / ratio; };
        const auto frameOf = [&](int i) {
            const QRectF r = layout_.pageRect(i).translated(0, -offset_);
            return QRectF(snap(r.left()), snap(r.top()), snap(r.width()), snap(r.height()));
        };
        const ViewerLayout::Range range = pagesInView();
        const auto& renders = model_->renders();
        const auto& previews = model_->previews();
        // The colour under the pages only where no page lies: each page paints all of its frame.
        QRegion background(event->rect());
        for (int i = range.first; i < range.last; ++i) {
            const QRectF frame = frameOf(i);
            // Whole points inside the frame, so no fractional edge is left unpainted.
            background -= QRect(QPoint(static_cast<int>(std::ceil(frame.left())), static_cast<int>(std::ceil(frame.top()))),
                                QPoint(static_cast<int>(std::floor(frame.right())) - 1,
                                       static_cast<int>(std::floor(frame.bottom())) - 1));
        }
        for (const QRect& rect : background) painter.fillRect(rect, underPageColor(palette()));
        for (int i = range.first; i < range.last; ++i) {
            const QRectF frame = frameOf(i);
            const QImage* image = nullptr;
            if (const auto it = renders.find(i); it != renders.end()) image = &it->second;
            else if (const auto p = previews.find(i); p != previews.end()) image = &p->second;
            // Every page in view counts, painted now or still on screen from before.
            if (!image || image->isNull()) placeholdersPainted_.push_back(i);
            if (!frame.intersects(dirty)) continue;
            drawPageShadow(painter, frame);
            const ViewerPage page{i, &document->pages()[static_cast<std::size_t>(i)], image, layout_.pageWidth()};
            page.paint(painter, frame, angle_, palette());
        }
    }
    if (!placeholdersPainted_.empty() && !spinnerTimer_) spinnerTimer_ = startTimer(80);
    if (placeholdersPainted_.empty() && spinnerTimer_) {
        killTimer(spinnerTimer_);
        spinnerTimer_ = 0;
    }
}

void PageColumn::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) setPlainScrollBarLook(*verticalScrollBar(), palette());
}

void PageColumn::timerEvent(QTimerEvent* event) {
    if (event->timerId() != spinnerTimer_) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    angle_ = (angle_ + 30) % 360;
    viewport()->update();
}

}  // namespace pavlune::ui
