#pragma once

class QPushButton;
class QWidget;

namespace pavlune {

class SetupGuideView;

// The page of the view's current step (and, on printResult, of its troubleshooting pane): its
// items one under the other, 14 px apart. `defaultButton` is the page's own default button, on
// the pages that carry one, else null.
QWidget* makeGuidePage(SetupGuideView& view, QPushButton*& defaultButton);

}  // namespace pavlune
