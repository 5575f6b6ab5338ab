#pragma once

#include <QPointer>
#include <QWidget>

#include "panel/SavingsSource.h"

class QGridLayout;

namespace pavlune {

// The recent months with records as small cards, two a row, newest first.
class MonthlySavingsCards final : public QWidget {
    Q_OBJECT
public:
    explicit MonthlySavingsCards(SavingsSource& source, QWidget* parent = nullptr);
    void refresh();

private:
    QPointer<SavingsSource> source_;
    QGridLayout* grid_;
};

}  // namespace pavlune
