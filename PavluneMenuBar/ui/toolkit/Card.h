#pragma once

#include <QFrame>
#include <QString>

#include "ui/toolkit/Toolkit.h"

class QLabel;
class QVBoxLayout;

namespace pavlune::ui {

// A titled box: headline title in its tint, then the content, 8 px apart, 16 px padding, on a
// rounded control-background rectangle with a separator border.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(const QString& title, ColorRole tint, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }
    QLabel* titleLabel() const { return title_; }
    void addWidget(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QVBoxLayout* layout_;
};

}  // namespace pavlune::ui
