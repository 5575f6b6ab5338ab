#include "ui/toolkit/BusySpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "ui/toolkit/Toolkit.h"

namespace pavlune::ui {

BusySpinner::BusySpinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

QSize BusySpinner::sizeHint() const { return {size_, size_}; }

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()).adjusted(2, 2, -2, -2), angle_, palette());
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_) return;
    angle_ = (angle_ + 30) % 360;
    update();
}

void BusySpinner::showEvent(QShowEvent*) {
    if (!timer_) timer_ = startTimer(80);
}

void BusySpinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

}  // namespace pavlune::ui
