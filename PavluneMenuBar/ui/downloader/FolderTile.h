#pragma once

// The tiles of the favourites grid besides DocumentTile: a folder and a favourite whose document
// is not in the list. Painters over plain values, laid out like DocumentTile (the same card, two
// lines of title, one caption line), so that one grid draws all three.

#include <QPalette>
#include <QRectF>
#include <QString>

#include "documents/FavoriteNode.h"

class QPainter;

namespace pavlune {

struct FolderTile {
    QString name;   // as shown: the folder's name or "名称未設定"
    QString count;  // "%@項目" with the number of direct entries

    static FolderTile of(const FavoriteNode& node);
    void paint(QPainter& painter, const QRectF& tile, const QPalette& palette) const;
};

}  // namespace pavlune
