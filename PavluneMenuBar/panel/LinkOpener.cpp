#include "panel/LinkOpener.h"

#include <QPointer>

#include "DiagnosticLog.h"
#include "Workspace.h"
#include "printer/PrinterRegistration.h"

namespace pavlune {

LinkOpener::LinkOpener(std::shared_ptr<Workspace> workspace, PrinterSettingsOpener printerSettings, QObject* parent)
    : QObject(parent), workspace_(std::move(workspace)), printerSettings_(std::move(printerSettings)) {}

LinkOpener::LinkOpener(std::shared_ptr<Workspace> workspace, QObject* parent)
    : LinkOpener(std::move(workspace),
                 [](Workspace& opener, std::function<void()> failed) {
                     PrinterRegistration::openPrinterSettings(opener, std::move(failed));
                 },
                 parent) {}

void LinkOpener::open(const QUrl& url) {
    set(std::nullopt);
    const bool mail = url.scheme() == QStringLiteral("mailto");
    LinkFailure failure{mail ? LinkFailure::Kind::mail : LinkFailure::Kind::page,
                        mail ? url.path() : url.toString(QUrl::FullyEncoded)};
    if (!workspace_) {
        fail(std::move(failure));
        return;
    }
    QPointer<LinkOpener> self(this);
    workspace_->openUrlReportingFailure(url, [self, failure] {
        if (self) self->fail(failure);
    });
}

void LinkOpener::openPrinterSettings() {
    set(std::nullopt);
    LinkFailure failure{LinkFailure::Kind::printerSettings, QString::fromLatin1(PrinterRegistration::schedulerPrintersPage)};
    if (!workspace_ || !printerSettings_) {
        fail(std::move(failure));
        return;
    }
    QPointer<LinkOpener> self(this);
    printerSettings_(*workspace_, [self, failure] {
        if (self) self->fail(failure);
    });
}

void LinkOpener::dismiss() { set(std::nullopt); }

void LinkOpener::fail(LinkFailure failure) {
    const char* what = failure.kind == LinkFailure::Kind::mail              ? "Cannot open a mail program for "
                       : failure.kind == LinkFailure::Kind::printerSettings ? "Cannot open the printer settings or "
                                                                            : "Cannot open a browser for ";
    DiagnosticLog::app().write("app.log", what + failure.address.toStdString());
    set(std::move(failure));
}

void LinkOpener::set(std::optional<LinkFailure> failure) {
    if (failure_ == failure) return;
    failure_ = std::move(failure);
    emit failureChanged();
}

}  // namespace pavlune
