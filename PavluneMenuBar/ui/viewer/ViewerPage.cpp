#include "ui/viewer/ViewerPage.h"

#include <cmath>

#include <QPainter>
#include <QString>

#include "Localization.h"
#include "ui/toolkit/Painting.h"
#include "ui/toolkit/Toolkit.h"
#include "viewer/ViewerLayout.h"

namespace pavlune::ui {

double ViewerPage::height() const {
    return ViewerLayout::pageHeightFor(page ? page->outputSizePoints() : QSizeF(), width);
}

QString ViewerPage::placeholderText(int index) {
    return QString::fromStdString(L("%@ ページ目を表示しています…", {std::to_string(index + 1)}));
}

void ViewerPage::paint(QPainter& painter, const QRectF& frame, int angle, const QPalette& palette) const {
    if (image && !image->isNull()) {
        // The painter's scale to device pixels: the screen's, and any of its own.
        const QTransform device = painter.deviceTransform();
        const double ratio = device.m11();
        const bool plainScale = device.type() <= QTransform::TxScale && ratio > 0 && device.m22() == ratio;
        const bool deviceSize = plainScale && std::lround(frame.width() * ratio) == image->width() &&
                                std::lround(frame.height() * ratio) == image->height();
        // An opaque render of the frame's size covers all of it: no white under it.
        if (!deviceSize || image->hasAlphaChannel()) painter.fillRect(frame, Qt::white);
        if (deviceSize) {
            // A render of the frame's device size, copied pixel for pixel at the frame's device
            // place: under a scale, even 1:1, drawImage takes a path several times slower than a
            // copy, and this runs for every page in view on every frame of a scroll.
            const QPointF at = device.map(frame.topLeft());
            painter.save();
            // Undoes the whole way to device pixels, whatever part of it the device brings.
            painter.setWorldTransform(device.inverted() * painter.worldTransform());
            painter.drawImage(QPointF(std::round(at.x()), std::round(at.y())), *image);
            painter.restore();
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(frame, *image);
        painter.restore();
        return;
    }
    painter.fillRect(frame, Qt::white);
    // Spinner above the text, 8 pt apart, the pair centred in the frame.
    const QFont caption = font(TextStyle::caption);
    const QFontMetricsF metrics(caption);
    const QString text = placeholderText(index);
    const double spinner = 16;
    const double textHeight = metrics.height();
    const double total = spinner + 8 + textHeight;
    const double top = frame.center().y() - total / 2;
    paintSpinner(painter, QRectF(frame.center().x() - spinner / 2 + 2, top + 2, spinner - 4, spinner - 4), angle, palette);
    painter.save();
    painter.setFont(caption);
    // On white whatever the theme: the page is paper.
    painter.setPen(QColor(0, 0, 0, 153));
    painter.drawText(QRectF(frame.left(), top + spinner + 8, frame.width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                     metrics.elidedText(text, Qt::ElideRight, frame.width() - 8));
    painter.restore();
}

}  // namespace pavlune::ui
