#pragma once

// The pieces every window shares: colour roles, text styles, symbols, multi-line eliding and the
// spinner's drawing. The titled card, the section heading and the busy spinner have files of
// their own.

#include <QColor>
#include <QFont>
#include <QIcon>

#include <string_view>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

class QFontMetrics;
class QFrame;
class QPainter;
class QRectF;

namespace pavlune::ui {

enum class ColorRole { accent, separator, controlBackground, textBackground, secondaryText, lightGreen, darkGreen, orange, red };

// Dark when the window colour is dark, whatever the style calls it.
bool isDark(const QPalette& palette);
QColor color(ColorRole role, const QPalette& palette);
QColor color(ColorRole role, const QWidget* widget);

enum class TextStyle { title, title2, headline, body, callout, caption };

// The desktop family at a size in pixels (title 22, title2 17, headline 13 bold, body 13,
// callout 12, caption 10).
QFont font(TextStyle style);
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

// A horizontal line of one pixel in the separator colour, across the width of its layout.
QFrame* divider(QWidget* parent);

// A label that wraps, with a text style and optionally a colour role that follows the palette.
QLabel* makeLabel(const QString& text, TextStyle style, QWidget* parent = nullptr);
void setTextColor(QLabel* label, ColorRole role);

// A symbol name of the views ("house", "leaf", "person.crop.circle", "link",
// "questionmark.circle", "info.circle", "key") as the desktop theme's icon, else our own
// monochrome drawing in `tint`. Null for an unknown symbol.
QIcon symbolIcon(std::string_view symbol, const QColor& tint, int size = 16);

// `text` in at most `lines` lines of `width`, the last ending in "…" when it does not fit.
QString elideLines(const QString& text, const QFontMetrics& metrics, int width, int lines);

// Escape closes `window` wherever its focus is.
void closeOnEscape(QWidget* window);

// A text from outside as a tooltip: escaped and marked as rich text, so that it shows literally.
QString plainToolTip(const QString& text);

// A text from outside as a button or action title: "&" doubled, so that it marks no shortcut.
QString literalMnemonic(QString text);

// Moves a top-level window to the middle of its screen's available area.
void centreOnScreen(QWidget& window);

// The spinner's drawing in `box` at `angle` degrees, for views that draw many at once.
void paintSpinner(QPainter& painter, const QRectF& box, int angle, const QPalette& palette);

}  // namespace pavlune::ui
