#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>

namespace pavlune {

class Workspace;

// A link or tool of a window that could not be opened, with what the user can open by hand.
struct LinkFailure {
    enum class Kind {
        page,             // a web page: no browser opened
        mail,             // a mailto: link: no mail program opened
        printerSettings,  // neither a printer tool nor the browser opened
    };
    Kind kind = Kind::page;
    // The web address to open by hand, or the mail address to write to.
    QString address;

    friend bool operator==(const LinkFailure&, const LinkFailure&) = default;
};

// Opens a window's links and tools, and keeps the last one that could not be opened, for the
// window to say so beside its content; the failure is logged. A new attempt clears it, and so does
// dismiss().
class LinkOpener : public QObject {
    Q_OBJECT
public:
    // Opens the desktop's printer tool, else the scheduler's pages; `failed` runs when neither
    // opened.
    using PrinterSettingsOpener = std::function<void(Workspace&, std::function<void()> failed)>;

    LinkOpener(std::shared_ptr<Workspace> workspace, PrinterSettingsOpener printerSettings, QObject* parent = nullptr);
    explicit LinkOpener(std::shared_ptr<Workspace> workspace, QObject* parent = nullptr);

    // A web page or a mailto: address.
    void open(const QUrl& url);
    void openPrinterSettings();

    const std::optional<LinkFailure>& failure() const { return failure_; }
    void dismiss();

signals:
    void failureChanged();

private:
    void fail(LinkFailure failure);
    void set(std::optional<LinkFailure> failure);

    std::shared_ptr<Workspace> workspace_;
    PrinterSettingsOpener printerSettings_;
    std::optional<LinkFailure> failure_;
};

}  // namespace pavlune
