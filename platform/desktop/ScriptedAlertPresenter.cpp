/*
 * Turns each scripted answer into a function of the request, queued in order; present() records
 * the request, then consumes one entry per call.
 */
#include "ScriptedAlertPresenter.h"

namespace pavlune {

void ScriptedAlertPresenter::answer(AlertResponse response) {
    script_.push_back([response](const AlertRequest&) { return response; });
}

void ScriptedAlertPresenter::answer(Answer answer) { script_.push_back(std::move(answer)); }

void ScriptedAlertPresenter::press(const QString& buttonTitle) {
    script_.push_back([buttonTitle](const AlertRequest& request) {
        // indexOf takes the first button with that title and gives -1 when none has it.
        return AlertResponse{static_cast<int>(request.buttons.indexOf(buttonTitle)), request.checkboxChecked};
    });
}

void ScriptedAlertPresenter::press(const QString& buttonTitle, bool checkboxChecked) {
    script_.push_back([buttonTitle, checkboxChecked](const AlertRequest& request) {
        // A request without a checkbox answers unchecked even when the script asks for a tick.
        return AlertResponse{static_cast<int>(request.buttons.indexOf(buttonTitle)),
                             request.checkboxTitle.has_value() && checkboxChecked};
    });
}

QCoro::Task<AlertResponse> ScriptedAlertPresenter::present(AlertRequest request) {
    requests_.push_back(request);
    if (script_.empty()) {
        co_return AlertResponse{request.defaultButton, request.checkboxTitle.has_value() && request.checkboxChecked};
    }
    // Moved out before the pop, which destroys the front entry.
    Answer next = std::move(script_.front());
    script_.pop_front();
    co_return next(request);
}

}  // namespace pavlune
