#pragma once

#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;

namespace pavlune {

// A failed load: the error text as given, and the button that runs `retry`, centred.
class RetryPrompt final : public QWidget {
    Q_OBJECT
public:
    RetryPrompt(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QLabel* message() const { return message_; }
    QPushButton* button() const { return button_; }

private:
    QLabel* message_;
    QPushButton* button_;
};

}  // namespace pavlune
