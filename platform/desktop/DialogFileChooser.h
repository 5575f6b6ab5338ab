#pragma once

#include "FileChooser.h"

namespace pavlune {

// The file choice on the toolkit's file dialog, opened window-modal and awaited.
class DialogFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString title, QString proposedName, QString mimeType) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString message) override;
};

}  // namespace pavlune
