#pragma once

#include <functional>

#include <QPointer>

#include "FileChooser.h"

class QWidget;

namespace pavlune {

// The file choice on the toolkit's file dialog: application-modal over a window, opened and
// awaited (never a nested loop). A save offers the one kind of file with its suffix as filter
// ("PDF (*.pdf)"), adds that suffix to a name typed without it, and asks before replacing a file.
class DialogFileChooser final : public FileChooser {
public:
    // The window a dialog is shown over, asked at each choice; by default the active window.
    using ParentWindow = std::function<QWidget*()>;

    explicit DialogFileChooser(ParentWindow parent = {});

    QCoro::Task<std::optional<QString>> chooseSaveFile(QString title, QString proposedName, QString mimeType) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString message) override;

private:
    QWidget* parentWindow() const;

    ParentWindow parent_;
};

}  // namespace pavlune
