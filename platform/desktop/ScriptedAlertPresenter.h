#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "AlertPresenter.h"

namespace pavlune {

// The test form: records every request and answers from a script, in order. With the script
// used up it answers the default button with the checkbox untouched, as pressing Return would.
class ScriptedAlertPresenter final : public AlertPresenter {
public:
    // One answer: a fixed response, or a function of the request.
    using Answer = std::function<AlertResponse(const AlertRequest&)>;

    void answer(AlertResponse response);
    void answer(Answer answer);
    // Press the button with this title, leaving the checkbox as it is (button -1 when no button
    // has that title, so a wrong script shows in the answer).
    void press(const QString& buttonTitle);
    // Set the checkbox, then press the button with this title.
    void press(const QString& buttonTitle, bool checkboxChecked);

    QCoro::Task<AlertResponse> present(AlertRequest request) override;

    const std::vector<AlertRequest>& requests() const { return requests_; }
    // Requests still unanswered by a script entry.
    std::size_t scriptLeft() const { return script_.size(); }

private:
    std::deque<Answer> script_;
    std::vector<AlertRequest> requests_;
};

}  // namespace pavlune
