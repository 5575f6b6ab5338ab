#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace pavlune {

// Where the user wants a file saved or files put. Awaited: the dialog never runs a nested loop.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // A path for a new file, proposed under `proposedName`; `mimeType` names the one kind of file
    // offered ("application/zip"). None when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseSaveFile(QString title, QString proposedName, QString mimeType) = 0;
    // An existing folder; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString message) = 0;
};

}  // namespace pavlune
