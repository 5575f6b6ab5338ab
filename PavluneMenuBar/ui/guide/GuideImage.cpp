#include "ui/guide/GuideImage.h"

#include <QEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "guide/GuideAssets.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

QImage read(const std::filesystem::path& file) {
    QImageReader reader(QString::fromStdString(file.string()));
    // A picture is a resource of ours, but a damaged one must not take the guide down.
    reader.setAllocationLimit(64);
    return reader.read();
}

}  // namespace

GuideImage::GuideImage(QString name, std::optional<double> width, std::optional<double> widthRatio, QWidget* parent,
                       std::filesystem::path folder)
    : QWidget(parent),
      name_(std::move(name)),
      width_(width),
      widthRatio_(widthRatio),
      folder_(folder.empty() ? GuideAssets::folder() : std::move(folder)) {
    QSizePolicy policy(widthRatio_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    load();
}

void GuideImage::load() {
    dark_ = ui::isDark(palette());
    image_ = QImage();
    if (!folder_.empty()) {
        const std::filesystem::path file = folder_ / name_.toStdString();
        if (dark_) image_ = read(GuideAssets::darkVariant(file));
        if (image_.isNull()) image_ = read(file);
    }
    // Device pixels of the drawings are twice their points.
    if (!image_.isNull()) image_.setDevicePixelRatio(2.0);
    // Shown again only if it was hidden for a missing picture: a widget not yet placed must not
    // become a window of its own.
    if (image_.isNull()) {
        hiddenForMissing_ = true;
        hide();
    } else if (hiddenForMissing_) {
        hiddenForMissing_ = false;
        show();
    }
    updateGeometry();
    update();
}

QSizeF GuideImage::shownSize(double available) const {
    if (image_.isNull()) return {};
    const QSizeF natural = image_.deviceIndependentSize();
    const double w = GuideAssets::displayWidth(width_, widthRatio_, available, natural.width());
    QSizeF size(w, natural.width() > 0 ? w * natural.height() / natural.width() : 0);
    if (widthRatio_ && heightLimit_ && size.height() > *heightLimit_ && size.height() > 0)
        size *= *heightLimit_ / size.height();
    return size;
}

void GuideImage::setHeightLimit(std::optional<int> limit) {
    if (limit == heightLimit_) return;
    heightLimit_ = limit;
    updateGeometry();
    update();
}

QSize GuideImage::sizeHint() const {
    const QSizeF size = shownSize(widthRatio_ ? *widthRatio_ * 640 : 1e9);
    return size.toSize();
}

QSize GuideImage::minimumSizeHint() const {
    if (widthRatio_) return {0, 0};
    return sizeHint();
}

bool GuideImage::hasHeightForWidth() const { return !image_.isNull(); }

int GuideImage::heightForWidth(int width) const { return qRound(shownSize(width).height()); }

QRect GuideImage::pictureRect() const {
    const QSizeF size = shownSize(width());
    const double x = widthRatio_ ? (width() - size.width()) / 2 : 0;
    return QRectF(QPointF(x, 0), size).toRect();
}

void GuideImage::setOutline(double radius) {
    outline_ = radius;
    update();
}

void GuideImage::makeButton(const QString& name) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(ui::plainToolTip(name));
    setAccessibleName(name);
}

void GuideImage::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    const QRectF target = pictureRect();
    if (!outline_) {
        painter.drawImage(target, image_);
    } else {
        QPainterPath outline;
        outline.addRoundedRect(target.adjusted(0.5, 0.5, -0.5, -0.5), *outline_, *outline_);
        painter.save();
        painter.setClipPath(outline);
        painter.drawImage(target, image_);
        painter.restore();
        painter.setPen(QPen(ui::color(ui::ColorRole::separator, this), 1));
        painter.drawPath(outline);
    }
    if (hasFocus()) {
        painter.setPen(QPen(ui::color(ui::ColorRole::accent, this), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(target.adjusted(1, 1, -1, -1), 6, 6);
    }
}

void GuideImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pictureRect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void GuideImage::keyPressEvent(QKeyEvent* event) {
    const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (focusPolicy() != Qt::NoFocus && press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GuideImage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void GuideImage::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void GuideImage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && ui::isDark(palette()) != dark_) load();
    QWidget::changeEvent(event);
}

}  // namespace pavlune
