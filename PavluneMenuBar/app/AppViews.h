#pragma once

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/AgreementAnswer.h"

namespace pavlune {

class SignInWaitPrompt;

// What the model shows through windows of the widget layer, given by the program.
struct AppViews {
    std::shared_ptr<SignInWaitPrompt> signInWait;
    // The agreement window, with the analytics checkbox when the argument is true; awaited.
    std::function<QCoro::Task<AgreementAnswer>(bool asksAnalytics)> askAgreement;
};

}  // namespace pavlune
