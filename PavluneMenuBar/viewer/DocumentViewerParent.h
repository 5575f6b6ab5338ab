#pragma once

#include <exception>
#include <string>

#include <QCoro/QCoroTask>
#include <QPointer>

#include "analytics/AnalyticsEvent.h"
#include "documents/DocumentSummary.h"

class QObject;

namespace pavlune {

class AppAnalytics;
class DownloaderAccount;
class FileChooser;
class Workspace;

// What the page viewer reaches through the downloader that opened it.
class DocumentViewerParent {
public:
    virtual ~DocumentViewerParent() = default;

    // The object whose destruction ends the parent.
    virtual QObject& lifetime() = 0;
    virtual DownloaderAccount& account() = 0;
    virtual AppAnalytics& analytics() = 0;
    virtual FileChooser& fileChooser() = 0;
    virtual Workspace& workspace() = 0;
    // A document's summary changed (renamed, exported).
    virtual void update(const DocumentSummary& summary) = 0;
    // The failure path of the downloader's operations: analytics, sign-in refresh, log line, alert.
    virtual QCoro::Task<> fail(std::string message, std::exception_ptr error, AnalyticsErrorContext context) = 0;
};

// A parent while it lives: null once its object is destroyed.
class GuardedViewerParent {
public:
    explicit GuardedViewerParent(DocumentViewerParent& parent) : parent_(&parent), alive_(&parent.lifetime()) {}

    explicit operator bool() const { return !alive_.isNull(); }
    DocumentViewerParent* operator->() const { return alive_.isNull() ? nullptr : parent_; }
    DocumentViewerParent& operator*() const { return *operator->(); }

private:
    DocumentViewerParent* parent_;
    QPointer<QObject> alive_;
};

}  // namespace pavlune
