#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace pavlune {

// The notices: one licence at a time, picked from a pop-up; the text is read each time an entry
// is shown.
class OpenSourceLicensesView final : public QWidget {
    Q_OBJECT
public:
    explicit OpenSourceLicensesView(QWidget* parent = nullptr);

    // The file name of the entry shown.
    QString selection() const;
    void setSelection(const QString& fileName);

    QComboBox* picker() const { return picker_; }
    QPlainTextEdit* textView() const { return text_; }
    QPushButton* closeButton() const { return close_; }

signals:
    void closeRequested();

private:
    void showSelected();

    QComboBox* picker_;
    QPlainTextEdit* text_;
    QPushButton* close_;
};

// The one notices window of the run: made on the first showing, kept when closed, so the entry
// chosen last is shown again.
class OpenSourceLicensesWindow {
public:
    static void show();
    // The window, none before the first showing.
    static OpenSourceLicensesView* window();
};

}  // namespace pavlune
