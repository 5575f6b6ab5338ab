#pragma once

#include <QDialog>

#include <functional>

#include "guide/SetupGuideStep.h"

namespace pavlune {

class AppModel;
class SetupGuideView;

// The setup guide's window: a non-modal dialog, so that each page's default button answers
// Return. Made once and kept when closed; showing it again brings back the same step. Escape
// does not close it: a first-run walk is left by its close button.
class SetupGuideWindow final : public QDialog {
    Q_OBJECT
public:
    // `showAgreement` opens the licence-agreement window.
    SetupGuideWindow(AppModel& model, std::function<void()> showAgreement, QWidget* parent = nullptr,
                     SetupGuideStep initialStep = SetupGuideStep::mobileApp);

    SetupGuideView& view() const { return *view_; }

signals:
    // The window was closed, by the user or by finishing; `finished` tells whether the guide was
    // completed (no close event is then due).
    void closed(bool finished);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppModel& model_;
    SetupGuideView* view_;
};

}  // namespace pavlune
