#pragma once

// Painting pieces of the page viewer and the tiles: the colour under pages, a page's drop shadow
// from a blur made once per pixel ratio, and the tiles' symbols.

#include <QColor>
#include <QPainterPath>
#include <QPalette>
#include <QRectF>

#include <string_view>

class QPainter;
class QScrollBar;

namespace pavlune::ui {

// The grey the pages lie on, darker than the window.
QColor underPageColor(const QPalette& palette);

// A flat scroll bar on the colour under the pages, without arrows: a handle, darker under the
// pointer. The page column's bar moves on every frame of a scroll, and the desktop styles'
// gradients made its repaint cost several times the frame itself. Set again when the palette
// changes.
void setPlainScrollBarLook(QScrollBar& bar, const QPalette& palette);

// Black at 0.25 opacity, blurred by 4 pt, 2 pt down, around `page` (not under it: the page
// covers that). The blur is made once per device pixel ratio and kept.
void drawPageShadow(QPainter& painter, const QRectF& page);

// The outline of a page whose top right corner is folded down by `fold`.
QPainterPath foldedPagePath(const QRectF& page, double fold);

// A symbol of the tiles drawn in `box` in `tint`: "folder.fill" (a filled folder) or
// "doc.questionmark" (a page with a question mark). Nothing for another name.
void paintSymbol(QPainter& painter, std::string_view symbol, const QRectF& box, const QColor& tint);

}  // namespace pavlune::ui
