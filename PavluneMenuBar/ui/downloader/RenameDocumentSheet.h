#pragma once

#include <functional>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pavlune {

// Whether a name may be confirmed: something is left once blanks and line breaks are trimmed.
bool canSubmitName(const QString& name);

// The small window-modal sheet in which the user names a document anew. It checks only that the
// name is not blank; the callback gets the text as typed, and the sheet closes.
class RenameDocumentSheet final : public QDialog {
    Q_OBJECT
public:
    using Callback = std::function<void(const QString& title)>;

    RenameDocumentSheet(const QString& title, Callback onRename, QWidget* parent = nullptr);

    // The confirm action of "変更" and of Return: nothing while the name is blank.
    void submit();

    QLineEdit* field() const { return field_; }
    QLabel* hint() const { return hint_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void textChanged();

    Callback onRename_;
    QLineEdit* field_;
    QLabel* hint_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace pavlune
