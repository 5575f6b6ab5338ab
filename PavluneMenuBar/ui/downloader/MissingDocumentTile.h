#pragma once

#include <QPalette>
#include <QRectF>
#include <QString>

#include "documents/FavoriteNode.h"

class QPainter;

namespace pavlune {

// A favourite whose document is not in the user's list: a question-marked page, its title and
// "元のドキュメントが見つかりません". Laid out like DocumentTile.
struct MissingDocumentTile {
    QString title;

    // The node's name; else "ドキュメント %@" with its document id; else "ドキュメント".
    static MissingDocumentTile of(const FavoriteNode& node);
    void paint(QPainter& painter, const QRectF& tile, const QPalette& palette) const;
};

}  // namespace pavlune
