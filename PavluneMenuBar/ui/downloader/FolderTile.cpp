#include "ui/downloader/FolderTile.h"

#include <QFontMetricsF>
#include <QPainter>

#include "Localization.h"
#include "text/DateTimeText.h"
#include "ui/downloader/DocumentTile.h"
#include "ui/toolkit/Painting.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

FolderTile FolderTile::of(const FavoriteNode& node) {
    FolderTile tile;
    tile.name = QString::fromStdString(node.name.empty() ? L("名称未設定") : node.name);
    const auto entries = static_cast<std::int64_t>(node.children.size());
    tile.count = QString::fromStdString(L("%@項目", entries, {countText(entries)}));
    return tile;
}

void FolderTile::paint(QPainter& painter, const QRectF& tile, const QPalette& palette) const {
    painter.save();
    const QRectF card = DocumentTile::cardRect(tile);
    DocumentTile::paintCard(painter, card, palette, false);
    const QRectF area = card.adjusted(DocumentTile::cardMargin, DocumentTile::cardMargin, -DocumentTile::cardMargin,
                                      -DocumentTile::cardMargin);
    ui::paintSymbol(painter, "folder.fill", QRectF(area.center().x() - 32, area.center().y() - 32, 64, 64),
                    ui::color(ui::ColorRole::accent, palette));
    DocumentTile::paintTexts(painter, tile, palette, name, count);
    painter.restore();
}

}  // namespace pavlune
