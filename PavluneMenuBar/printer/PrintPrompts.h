#pragma once

#include <QCoro/QCoroTask>

namespace pavlune {

class AlertPresenter;
class AppAnalytics;

namespace PrintPrompts {

// Asks the user to sign in because a print job arrived while no one is signed in; true when the
// user chose to sign in. Logs the sign-in screen view first.
QCoro::Task<bool> showSignInRequired(AlertPresenter& alerts, AppAnalytics& analytics);

}  // namespace PrintPrompts
}  // namespace pavlune
