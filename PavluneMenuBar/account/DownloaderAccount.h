#pragma once

#include <optional>
#include <string>

#include <QObject>

namespace pavlune {

class DocumentLibrary;

// What the downloader sees of the application model. Used on the main thread only.
class DownloaderAccount : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isSignedIn() const = 0;
    // The signed-in account; nothing when signed out.
    virtual std::optional<std::string> accountID() const = 0;
    virtual DocumentLibrary& documentLibrary() = 0;
    // Re-reads the stored sign-in state after the service refused the credentials. May emit
    // accountIDChanged before it returns.
    virtual void refreshAccountState() = 0;

signals:
    // On every assignment of the account id, also of the same value.
    void accountIDChanged();
};

}  // namespace pavlune
