#pragma once

// Whether the texts of a laid-out window fit the room they were given: a check of the widgets as
// they stand, for the screenshot tool and the tests, with whatever font the application has.

#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QWidget;

namespace pavlune::ui {

// Marks a widget that cuts its own text with "…" on purpose: the fit check passes it by.
void setElidesText(QWidget* widget);

struct ClippedText {
    QString text;
    QString why;  // "needs 200×40 in 180×20", "runs past its window"
};

// Every visible label, push button and checkbox under `root` (itself included) whose text needs
// more room than its box has, or whose box runs past a widget holding it (below the fold of a
// scroll area is no cut). Wrapped text is measured at the width the label has.
std::vector<ClippedText> clippedTexts(const QWidget& root);

}  // namespace pavlune::ui
