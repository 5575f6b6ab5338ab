#pragma once

// One document's card in the document grids: thumbnail card, title (two lines at most) and the
// dates, one a line. A painter over plain values, so that a grid draws only the tiles in view and
// the favourites grid can draw the same card.

#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace pavlune {

struct DocumentSummary;
struct TileState;

// What the 220 high thumbnail area shows.
enum class TileThumbnail { noEntry, loading, failed, readyEmpty, readyImage };

// The data roles of an item model whose rows a document grid draws as tiles.
namespace TileRole {
enum : int {
    title = 0x0100,      // QString: the whole display title
    dateLine,            // QString
    thumbnail,           // int: TileThumbnail
    image,               // QImage, shared with the model (no pixels copied)
    selected,            // bool
    documentID,          // QString
};
}  // namespace TileRole

struct DocumentTile {
    QString title;
    QString dateLine;
    TileThumbnail thumbnail = TileThumbnail::noEntry;
    QImage image;
    bool selected = false;

    static constexpr double thumbnailHeight = 220;
    static constexpr double cardMargin = 8;
    static constexpr double rowSpacing = 6;
    static constexpr double cornerRadius = 8;

    // The tile of a document in a thumbnail state (null: no entry) and selection.
    static DocumentTile of(const DocumentSummary& document, const TileState* state, bool selected);
    static TileThumbnail thumbnailOf(const TileState* state);
    // "作成 %@  ·  更新 %@" with both times, broken into two lines at its middle dot: both dates
    // and times on one line do not fit a tile in the desktop's font.
    static QString dateLineOf(const DocumentSummary& document);

    // Every tile is this high: the card, two title lines and two caption lines.
    static double height();
    static double cardHeight() { return thumbnailHeight + 2 * cardMargin; }
    static QRectF cardRect(const QRectF& tile);
    static QRectF titleRect(const QRectF& tile);
    // The caption's two lines under a title drawn in `titleLineCount` lines (1 or 2).
    static QRectF dateRect(const QRectF& tile, int titleLineCount);

    // Draws the tile into `tile` (its whole rectangle); `spinnerAngle` turns the loading spinner.
    void paint(QPainter& painter, const QRectF& tile, const QPalette& palette, int spinnerAngle) const;
    // The card behind the thumbnail (tinted and outlined in the accent colour when selected), and
    // the title (two lines) and caption (each of its lines cut with "…") under it; the favourites'
    // tiles draw the same.
    static void paintCard(QPainter& painter, const QRectF& card, const QPalette& palette, bool selected);
    static void paintTexts(QPainter& painter, const QRectF& tile, const QPalette& palette, const QString& title,
                           const QString& caption);
    // The title as drawn in that width: at most two lines, the second cut with "…".
    static QString titleLines(const QString& title, double width);
};

}  // namespace pavlune
