#pragma once

#include <QWidget>

namespace pavlune::ui {

// A small indeterminate progress indicator: a turning arc in the accent colour.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int angle_ = 0;
    int timer_ = 0;
};

}  // namespace pavlune::ui
