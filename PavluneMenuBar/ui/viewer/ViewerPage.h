#pragma once

#include <QImage>
#include <QPalette>
#include <QRectF>

#include "documents/ServerPage.h"

class QPainter;

namespace pavlune::ui {

// One page of the viewer's column, painted in place rather than built as a widget: a white
// frame `width` points wide and as high as the page's output size makes it, with the image
// stretched over it, or a small busy arc and "n ページ目を表示しています…" until there is one.
// The shadow under the frame is the column's (drawPageShadow).
struct ViewerPage {
    int index = 0;
    const ServerPage* page = nullptr;
    const QImage* image = nullptr;  // render, else preview, else none
    double width = 0;

    double height() const;

    // Draws into `frame` (the column has placed and snapped it). An image exactly the frame's
    // size in device pixels is copied as it is; any other is scaled smoothly. `angle` turns the
    // busy arc.
    void paint(QPainter& painter, const QRectF& frame, int angle, const QPalette& palette) const;

    // The placeholder's text, for the page at `index`.
    static QString placeholderText(int index);
};

}  // namespace pavlune::ui
