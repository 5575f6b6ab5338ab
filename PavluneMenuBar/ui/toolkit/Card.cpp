#include "ui/toolkit/Card.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pavlune::ui {

Card::Card(const QString& title, ColorRole tint, QWidget* parent) : QFrame(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);
    title_ = makeLabel(title, TextStyle::headline, this);
    setTextColor(title_, tint);
    outer->addWidget(title_);
    layout_ = new QVBoxLayout;
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    outer->addLayout(layout_);
}

void Card::addWidget(QWidget* widget) { layout_->addWidget(widget); }

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, color(ColorRole::controlBackground, this));
    painter.setPen(QPen(color(ColorRole::separator, this), 1));
    painter.drawPath(path);
}

}  // namespace pavlune::ui
