#include "ui/downloader/MissingDocumentTile.h"

#include <QPainter>

#include "Localization.h"
#include "ui/downloader/DocumentTile.h"
#include "ui/toolkit/Painting.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

MissingDocumentTile MissingDocumentTile::of(const FavoriteNode& node) {
    MissingDocumentTile tile;
    if (!node.name.empty()) tile.title = QString::fromStdString(node.name);
    else if (node.documentID) tile.title = QString::fromStdString(L("ドキュメント %@", {*node.documentID}));
    else tile.title = QString::fromStdString(L("ドキュメント"));
    return tile;
}

void MissingDocumentTile::paint(QPainter& painter, const QRectF& tile, const QPalette& palette) const {
    painter.save();
    const QRectF card = DocumentTile::cardRect(tile);
    DocumentTile::paintCard(painter, card, palette, false);
    const QPointF centre = card.center();
    QColor tertiary = palette.color(QPalette::WindowText);
    tertiary.setAlphaF(0.3);
    ui::paintSymbol(painter, "doc.questionmark", QRectF(centre.x() - 20, centre.y() - 20, 40, 40), tertiary);
    DocumentTile::paintTexts(painter, tile, palette, title, QString::fromStdString(L("元のドキュメントが見つかりません")));
    painter.restore();
}

}  // namespace pavlune
