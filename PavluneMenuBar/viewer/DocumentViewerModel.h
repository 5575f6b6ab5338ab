#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include "async/CancellationToken.h"
#include "documents/DocumentSummary.h"
#include "documents/ServerDocument.h"
#include "viewer/DocumentViewerParent.h"

namespace pavlune {

// The page viewer's model: one opened document, its pages fetched as they come into view (a quick
// preview, then a render at the width asked), the six most recent renders kept, save as PDF and
// the viewer's analytics. Main thread only. Held by its downloader model through a shared_ptr;
// each of its tasks holds it too, so a save still running when the viewer closes completes.
class DocumentViewerModel final : public QObject, public std::enable_shared_from_this<DocumentViewerModel> {
    Q_OBJECT
public:
    static constexpr std::size_t maxRenders = 6;
    // While the view moves faster than its pages are fetched (pages leave it with their fetch in
    // flight), a page's render is asked only once no page left so for this long, or once the page
    // has been in view three times as long: the pages flying past in a drag never reach the PDF
    // worker, which the page stopped on then finds free.
    static constexpr std::chrono::milliseconds settling{50};

    // Starts the first load. The parent must outlive every call made on the model; the tasks
    // check it after each wait.
    static std::shared_ptr<DocumentViewerModel> open(DocumentSummary summary, DocumentViewerParent& parent);

    const QUuid& id() const { return id_; }
    const DocumentSummary& summary() const { return summary_; }
    const std::optional<ServerDocument>& document() const { return document_; }
    const std::optional<std::string>& error() const { return error_; }
    bool refreshing() const { return refreshing_; }
    bool saving() const { return saving_; }
    const std::map<int, QImage>& previews() const { return previews_; }
    const std::map<int, QImage>& renders() const { return renders_; }

    // Loads the document; with `fresh` from the service, clearing the page caches.
    QCoro::Task<> load(bool fresh);
    void refresh();
    void save();
    void pageAppeared(int position, std::int64_t pixelWidth);
    // The page left the view: its render is withdrawn if the PDF worker has not taken it yet, and
    // the page is asked for again when it comes back.
    void pageLeft(int position);
    void logClose();
    std::string metaText() const;

    // Positions asked for and not withdrawn, with their fetch in flight, and the renders, least
    // recently used first. A withdrawn page's render never arrives, even one the worker had
    // already taken.
    const std::set<int>& requested() const { return requested_; }
    const std::vector<int>& renderOrder() const { return renderOrder_; }

signals:
    void summaryChanged();
    void documentChanged();
    void errorChanged();
    void refreshingChanged();
    void savingChanged();
    void previewsChanged();
    void rendersChanged();

private:
    DocumentViewerModel(DocumentSummary summary, DocumentViewerParent& parent);

    void touch(int position);
    void setRefreshing(bool value);
    void setSaving(bool value);
    void setError(std::optional<std::string> error);

    static QCoro::Task<> loadTask(std::shared_ptr<DocumentViewerModel> self, bool fresh);
    static QCoro::Task<> refreshTask(std::shared_ptr<DocumentViewerModel> self);
    static QCoro::Task<> saveTask(std::shared_ptr<DocumentViewerModel> self);
    static QCoro::Task<> pageTask(std::shared_ptr<DocumentViewerModel> self, int position, std::int64_t pixelWidth,
                                  CancellationToken cancel);

    QUuid id_ = QUuid::createUuid();
    DocumentSummary summary_;
    std::optional<ServerDocument> document_;
    std::optional<std::string> error_;
    bool refreshing_ = false;
    bool saving_ = false;
    std::map<int, QImage> previews_;
    std::map<int, QImage> renders_;
    std::set<int> requested_;
    std::map<int, CancellationToken> fetches_;  // the cancellation of each requested page's fetch
    std::chrono::steady_clock::time_point lastWithdrawn_;  // a page left with its fetch in flight
    std::vector<int> renderOrder_;
    std::int64_t generation_ = 0;
    GuardedViewerParent parent_;
    std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();
    bool reportedReady_ = false;
    std::set<int> viewedPages_;
};

}  // namespace pavlune
