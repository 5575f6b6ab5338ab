#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

namespace pavlune {

// The icon: a notice, a warning, an error, or a routine question to the user.
enum class AlertStyle { informational, warning, critical, question };

// One modal question or notice. Every text is shown as plain text, whatever it holds.
struct AlertRequest {
    QString message;
    QString informativeText;
    AlertStyle style = AlertStyle::informational;
    // In the order they are added: the first is the primary action.
    QStringList buttons;
    // The button Return chooses; none when out of range.
    int defaultButton = 0;
    // The button Escape or closing the alert chooses; none: the alert cannot be dismissed that way.
    std::optional<int> escapeButton;
    // The button that destroys something (drawn as such); none by default.
    std::optional<int> destructiveButton;
    // A checkbox under the text, with its initial state.
    std::optional<QString> checkboxTitle;
    bool checkboxChecked = false;
};

struct AlertResponse {
    // Index into AlertRequest::buttons; -1 when the program closed the alert (`dismissed`).
    int button = 0;
    // The checkbox's state when the alert closed; false when it had none or was dismissed.
    bool checkboxChecked = false;
    // Closed by the program, not answered by the user: no button was chosen and nothing the
    // alert shows was decided.
    bool dismissed = false;
};

// Shows alerts. The application awaits an answer; nothing here runs a nested event loop.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual QCoro::Task<AlertResponse> present(AlertRequest request) = 0;
};

}  // namespace pavlune
