#include "ViewerPage.h"

#include <cmath>

#include <QPainter>
#include <QString>

#include "Localization.h"
#include "toolkit/Toolkit.h"
#include "ViewerLayout.h"
#include "toolkit/Painting.h"

namespace pavlune::ui {

double ViewerPage::height() const {
    return ViewerLayout::pageHeightFor(page ? page->outputSizePoints() : QSizeF(), width);
}

QString ViewerPage::placeholderText(int index) {
    return QString::fromStdString(L("%@ ページ目を表示しています…", {std::to_string(index + 1)}));
}

void ViewerPage::paint(QPainter& painter, const QRectF& frame, int angle, const QPalette& palette) const {
    painter.fillRect(frame, Qt::white);
    if (image && !image->isNull()) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const bool deviceSize = std::lround(frame.width() * ratio) == image->width() &&
                                std::lround(frame.height() * ratio) == image->height();
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !deviceSize);
        painter.drawImage(frame, *image);
        painter.restore();
        return;
    }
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
