#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace pavlune {

class AlertPresenter;

namespace AnalyticsConsentPrompt {

// The shared wording of the prompt and of the toggle.
QString message();
QString caption();
QString checkboxTitle();

// Asks once, in an alert with a checked box and a single "OK"; true when the box is still
// checked as the user closes the alert, nothing when the program closed it (the question stays
// open). Stores nothing: the caller records the answer.
QCoro::Task<std::optional<bool>> ask(AlertPresenter& alerts);

}  // namespace AnalyticsConsentPrompt
}  // namespace pavlune
