/*
 * Lays out and paints one document tile: a thumbnail card, a title of at most two lines, and a
 * caption of two date lines. DocumentTile::of reduces a document and its thumbnail state to plain
 * values, and paint draws the card, then the thumbnail state inside it, then the texts. Sizes and
 * positions come from the static rectangle helpers, which share lineHeight, so the tile height,
 * the text areas and the error message agree on how tall a line is. The helpers take the tile's
 * rectangle and keep no state beyond the cached line heights.
 */
#include "ui/downloader/DocumentTile.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "Localization.h"
#include "documents/DocumentSummary.h"
#include "downloader/DocumentDownloaderModel.h"
#include "text/DateTimeText.h"
#include "ui/toolkit/Painting.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

QFont titleFont() {
    QFont font = ui::font(ui::TextStyle::callout);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont captionFont() { return ui::font(ui::TextStyle::caption); }

// The height of a line as drawn. Japanese drawn from the desktop's fallback font takes taller
// lines than a Latin font's own metrics say, and a line drawn in less is cut at its foot.
double lineHeight(const QFont& font) {
    // Heights are kept per font key for the life of the process, because laying out text for each
    // tile on each repaint would be wasteful. The table has no lock, so callers have to stay on
    // one thread.
    static QHash<QString, double> heights;
    const QString key = font.key();
    if (const auto known = heights.constFind(key); known != heights.cend()) return *known;
    // The sample mixes Latin, kana and kanji so that the layout brings in the fallback font too.
    // The larger of the laid out line and the font's own metric wins, so neither script is cut.
    QTextLayout layout(QStringLiteral("Ag あ漢"), font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const double height = std::max(QFontMetricsF(font).height(), line.height());
    heights.insert(key, height);
    return height;
}

QColor secondary(const QPalette& palette) { return ui::color(ui::ColorRole::secondaryText, palette); }

QColor tertiary(const QPalette& palette) {
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.3);
    return text;
}

// The warning symbol: a rounded triangle outline with an exclamation mark, `size` high.
void paintWarning(QPainter& painter, const QPointF& centre, double size, const QColor& colour) {
    // With size 18 the base reaches 9.9 to each side of the centre, and the triangle runs from 9
    // above it to 9 below.
    const double half = size * 0.55;
    QPainterPath triangle;
    triangle.moveTo(centre.x(), centre.y() - size / 2);
    triangle.lineTo(centre.x() + half, centre.y() + size / 2);
    triangle.lineTo(centre.x() - half, centre.y() + size / 2);
    triangle.closeSubpath();
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(triangle);
    // For size 18 the stroke runs from 2.16 above the centre to 3.6 below, and the dot sits at
    // 6.12 below, which leaves a gap between them and keeps both inside the outline.
    painter.drawLine(QPointF(centre.x(), centre.y() - size * 0.12), QPointF(centre.x(), centre.y() + size * 0.2));
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(centre.x(), centre.y() + size * 0.34), 1.2, 1.2);
}

// The document symbol: a page with a folded corner, `height` high.
void paintDocumentSymbol(QPainter& painter, const QPointF& centre, double height, const QColor& colour) {
    // Width and fold both follow from the height: a height of 40 gives a page 31.2 wide with a
    // fold of about 10.
    const double width = height * 0.78;
    const double fold = width * 0.32;
    const QRectF page(centre.x() - width / 2, centre.y() - height / 2, width, height);
    const QPainterPath path = ui::foldedPagePath(page, fold);
    painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.drawPolyline(QPolygonF({QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold),
                                    QPointF(page.right(), page.top() + fold)}));
}

}  // namespace

// Splits the ready state in two, so that a finished load without an image gets the document symbol
// instead of a spinner that would never stop.
TileThumbnail DocumentTile::thumbnailOf(const TileState* state) {
    if (state == nullptr) return TileThumbnail::noEntry;
    switch (state->kind) {
    case TileState::loading: return TileThumbnail::loading;
    case TileState::failed: return TileThumbnail::failed;
    case TileState::ready: return state->image.isNull() ? TileThumbnail::readyEmpty : TileThumbnail::readyImage;
    }
    // Reached only when kind holds a value outside the enumerators. Leaving out a default label
    // lets the compiler warn when a new kind is not handled above.
    return TileThumbnail::noEntry;
}

QString DocumentTile::dateLineOf(const DocumentSummary& document) {
    const QString line = QString::fromStdString(
        L("作成 %@  ·  更新 %@", {dateTimeText(document.createdTime), dateTimeText(document.updatedTime)}));
    // The dot between the two dates, as every catalog keeps it; a date has none of its own.
    const qsizetype dot = line.indexOf(u'·');
    // Without a dot the whole text stays on one line, and paintTexts copes with a caption of one
    // line.
    if (dot < 0) return line;
    return line.left(dot).trimmed() + u'\n' + line.mid(dot + 1).trimmed();
}

DocumentTile DocumentTile::of(const DocumentSummary& document, const TileState* state, bool selected) {
    DocumentTile tile;
    tile.title = QString::fromStdString(document.displayTitle());
    tile.dateLine = dateLineOf(document);
    tile.thumbnail = thumbnailOf(state);
    // The image is taken only for readyImage. That state also implies a non-null state pointer, so
    // the dereference is valid.
    if (tile.thumbnail == TileThumbnail::readyImage) tile.image = state->image;
    tile.selected = selected;
    return tile;
}

// The card takes 236 (220 plus two margins of 8), then come a gap of 6, two title lines, another
// gap of 6 and two caption lines. It assumes two full title lines even when the title is short, so
// tiles in a grid keep one height.
double DocumentTile::height() {
    return cardHeight() + rowSpacing + 2 * lineHeight(titleFont()) + rowSpacing + 2 * lineHeight(captionFont());
}

QRectF DocumentTile::cardRect(const QRectF& tile) { return {tile.left(), tile.top(), tile.width(), cardHeight()}; }

QRectF DocumentTile::titleRect(const QRectF& tile) {
    return {tile.left(), tile.top() + cardHeight() + rowSpacing, tile.width(), 2 * lineHeight(titleFont())};
}

QRectF DocumentTile::dateRect(const QRectF& tile, int titleLineCount) {
    // The clamp keeps the caption between the first and second title line whatever count is
    // passed: 0 is treated as 1, and 5 as 2, so the caption cannot leave the space that height()
    // reserves.
    const double top = titleRect(tile).top() + std::clamp(titleLineCount, 1, 2) * lineHeight(titleFont());
    return {tile.left(), top + rowSpacing, tile.width(), 2 * lineHeight(captionFont())};
}

QString DocumentTile::titleLines(const QString& title, double width) {
    return ui::elideLines(title, QFontMetrics(titleFont()), static_cast<int>(width), 2);
}

void DocumentTile::paintCard(QPainter& painter, const QRectF& card, const QPalette& palette, bool selected) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::color(ui::ColorRole::accent, palette);
    // The card: tinted when selected, its outline centred on the edge.
    QPainterPath outline;
    // The path lies 1 inside the card, so the selected outline, 2 wide and centred on the path,
    // ends exactly at the card's edge and is not clipped.
    outline.addRoundedRect(card.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    QColor fill = ui::color(ui::ColorRole::controlBackground, palette);
    if (selected) {
        fill = accent;
        fill.setAlphaF(0.18);
    }
    painter.fillPath(outline, fill);
    QPen pen(selected ? accent : ui::color(ui::ColorRole::separator, palette), selected ? 2 : 1, Qt::SolidLine,
             Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

void DocumentTile::paintTexts(QPainter& painter, const QRectF& tile, const QPalette& palette, const QString& title,
                              const QString& caption) {
    painter.save();
    // Texts are drawn as plain text: no markup, no mnemonic.
    painter.setFont(titleFont());
    painter.setPen(palette.color(QPalette::WindowText));
    const QRectF titleArea = titleRect(tile);
    const QString lines = titleLines(title, titleArea.width());
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignTop, lines);
    painter.setFont(captionFont());
    painter.setPen(secondary(palette));
    // The caption follows the title's lines, as in a stack: no gap where a short title leaves one.
    const QRectF dateArea = dateRect(tile, static_cast<int>(lines.count(u'\n')) + 1);
    const QFontMetricsF metrics(captionFont());
    QStringList captionLines;
    // Lines past the second are dropped, since dateRect has room for two. Each line is elided on
    // its own, because eliding the joined text would not give each date its own cut.
    for (const QString& line : caption.split(u'\n').mid(0, 2)) captionLines << metrics.elidedText(line, Qt::ElideRight, dateArea.width());
    painter.drawText(dateArea, Qt::AlignLeft | Qt::AlignTop, captionLines.join(u'\n'));
    painter.restore();
}

void DocumentTile::paint(QPainter& painter, const QRectF& tile, const QPalette& palette, int spinnerAngle) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect(tile);
    paintCard(painter, card, palette, selected);

    const QRectF area = card.adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin);
    const QPointF centre = area.center();
    switch (thumbnail) {
    case TileThumbnail::noEntry:
    case TileThumbnail::loading:
        // A missing entry looks the same as a running load. The 16 by 16 box shrinks by 2 on each
        // side, so the spinner is drawn in a 12 by 12 square.
        ui::paintSpinner(painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16).adjusted(2, 2, -2, -2), spinnerAngle,
                         palette);
        break;
    case TileThumbnail::failed: {
        const QFont caption = captionFont();
        const double symbol = 18;
        const double textHeight = lineHeight(caption);
        // The symbol, the gap and one text line are centred as a block: with a text height of 16
        // the block is 18 + 6 + 16 = 40 high and starts 20 above the centre.
        const double top = centre.y() - (symbol + rowSpacing + textHeight) / 2;
        paintWarning(painter, QPointF(centre.x(), top + symbol / 2), symbol, secondary(palette));
        painter.setFont(caption);
        painter.setPen(secondary(palette));
        painter.drawText(QRectF(area.left(), top + symbol + rowSpacing, area.width(), textHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromStdString(L("読み込みに失敗しました")));
        break;
    }
    case TileThumbnail::readyEmpty: paintDocumentSymbol(painter, centre, 40, tertiary(palette)); break;
    case TileThumbnail::readyImage: {
        // The tile's fields are public and can be set without of(), so the size is checked again
        // before it is used as a divisor.
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) break;
        // The smaller ratio fits the whole image without distortion, and small images are
        // enlarged. An image of 400 by 440 in an area of 184 by 220 gives min(0.46, 0.5) = 0.46,
        // so it is drawn at 184 by 202.4.
        const double scale = std::min(area.width() / image.width(), area.height() / image.height());
        const QSizeF size(image.width() * scale, image.height() * scale);
        const QRectF target(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        // A soft shadow one point down: black at 0.2 spread over three rings.
        painter.setPen(Qt::NoPen);
        // Each ring is a filled shape, so they overlap: an alpha of 17 out of 255 is about 0.067,
        // and three layers add up to about 0.19 next to the image, fading to one layer at the
        // outer edge.
        for (int ring = 3; ring >= 1; --ring) {
            painter.setBrush(QColor(0, 0, 0, 17));
            painter.drawRoundedRect(target.translated(0, 1).adjusted(-ring, -ring, ring, ring), ring, ring);
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        break;
    }
    }

    paintTexts(painter, tile, palette, title, dateLine);
    painter.restore();
}

}  // namespace pavlune
