#pragma once

#include "AlertPresenter.h"

namespace pavlune {

// Alerts as application-modal message boxes, brought to the front as far as the window system
// lets a program do that.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    QCoro::Task<AlertResponse> present(AlertRequest request) override;
};

}  // namespace pavlune
