/*
 * Runs the viewer as coroutines on the main thread, each holding the model through a shared_ptr. A
 * load replaces the document and, when the pages may differ, advances a generation counter and
 * empties the page caches. pageAppeared() and pageLeft() start and withdraw page fetches, each
 * with its own cancellation token. After a wait, a page task stores its images only if the
 * generation is unchanged. Refresh and save exclude each other through their two flags.
 */
#include "viewer/DocumentViewerModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QString>

#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Localization.h"
#include "Workspace.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "api/APIError.h"
#include "async/CancellationError.h"
#include "async/Sleep.h"
#include "library/DocumentLibrary.h"
#include "text/DateTimeText.h"
#include "text/DocumentFileNames.h"

namespace pavlune {

namespace {

// Only an HTTP answer of 404 counts; an APIError of another kind does not, whatever its status
// code.
bool notFound(const std::exception& error) {
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api != nullptr && api->kind() == APIError::Kind::http && api->statusCode() == 404;
}

// The steady clock keeps the measured time right when the system clock is changed.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

DocumentViewerModel::DocumentViewerModel(DocumentSummary summary, DocumentViewerParent& parent)
    : summary_(std::move(summary)), parent_(parent) {}

std::shared_ptr<DocumentViewerModel> DocumentViewerModel::open(DocumentSummary summary,
                                                               DocumentViewerParent& parent) {
    // The constructor is private, so make_shared cannot reach it. The shared_ptr must exist before
    // the task starts, since the task keeps the model alive through it.
    std::shared_ptr<DocumentViewerModel> viewer(new DocumentViewerModel(std::move(summary), parent));
    loadTask(viewer, false);
    return viewer;
}

void DocumentViewerModel::setRefreshing(bool value) {
    refreshing_ = value;
    emit refreshingChanged();
}
void DocumentViewerModel::setSaving(bool value) {
    saving_ = value;
    emit savingChanged();
}
void DocumentViewerModel::setError(std::optional<std::string> error) {
    error_ = std::move(error);
    emit errorChanged();
}

QCoro::Task<> DocumentViewerModel::load(bool fresh) { return loadTask(shared_from_this(), fresh); }

QCoro::Task<> DocumentViewerModel::loadTask(std::shared_ptr<DocumentViewerModel> self, bool fresh) {
    if (!self->parent_) co_return;
    DocumentLibrary& library = self->parent_->account().documentLibrary();
    // A copy, because summary_ can be replaced by another load during the wait; the log line below
    // still names the document that was asked for.
    const DocumentSummary asked = self->summary_;
    std::exception_ptr failure;
    try {
        ServerDocument loaded = co_await library.document(asked, fresh);
        if (!self->parent_) co_return;
        // An ordinary load that finds the same version keeps the images already fetched. A fresh
        // one drops them even then.
        if (fresh || !self->document_ || self->document_->version() != loaded.version()) {
            // Advanced before the caches are emptied, so a preview or render still on its way for
            // the old pages is discarded when it arrives.
            ++self->generation_;
            self->previews_.clear();
            self->renders_.clear();
            self->requested_.clear();
            // A cancelled page task leaves requested_ and fetches_ alone, so it cannot remove
            // entries made for the new pages.
            for (auto& [position, fetch] : self->fetches_) fetch.cancel();
            self->fetches_.clear();
            self->renderOrder_.clear();
            emit self->previewsChanged();
            emit self->rendersChanged();
        }
        // Taken before the move below, which leaves `loaded` without its contents.
        const DocumentSummary summary = loaded.summary();
        self->document_ = std::move(loaded);
        emit self->documentChanged();
        self->summary_ = summary;
        emit self->summaryChanged();
        self->parent_->update(summary);
        self->setError(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self->parent_) co_return;
    // What the failure leads to, worked out here: a handler cannot wait.
    std::optional<std::string> alert;
    try {
        // Rethrown only to sort it by type; the exception itself stays in `failure` for the call
        // to fail().
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        DocumentViewerParent& parent = *self->parent_;
        if (isReauthentication(error)) parent.account().refreshAccountState();
        DiagnosticLog::app().write("app.log", "Viewer load failed docID=" + asked.id, &error);
        // fail() does its own analytics, so a refresh that ends there is not logged here as well.
        if (!fresh) parent.analytics().logError(AnalyticsErrorContext::viewerLoad, error);
        if (fresh && self->document_) {
            // The pages stay; the user still learns why nothing changed.
            alert = notFound(error) ? L("このドキュメントはサーバー上に見つかりませんでした。")
                                    : L("ドキュメントを更新できませんでした");
        } else if (notFound(error)) {
            self->setError(L("このドキュメントはサーバー上に見つかりませんでした。"));
        } else {
            self->setError(L("ドキュメントを表示できませんでした"));
        }
    } catch (...) {
        self->setError(L("ドキュメントを表示できませんでした"));
    }
    if (alert && self->parent_) co_await self->parent_->fail(*alert, failure, AnalyticsErrorContext::viewerLoad);
}

void DocumentViewerModel::refresh() {
    // A save in progress blocks a refresh, and save() has the matching check. The flag is set
    // before the task starts, so a second call returns here.
    if (refreshing_ || saving_) return;
    setRefreshing(true);
    refreshTask(shared_from_this());
}

QCoro::Task<> DocumentViewerModel::refreshTask(std::shared_ptr<DocumentViewerModel> self) {
    // loadTask returns after a handled failure too, so the flag is cleared in both cases, and only
    // after the alert of a failed refresh has been dealt with.
    co_await loadTask(self, true);
    self->setRefreshing(false);
}

void DocumentViewerModel::save() {
    if (saving_ || refreshing_ || !parent_) return;
    saveTask(shared_from_this());
}

QCoro::Task<> DocumentViewerModel::saveTask(std::shared_ptr<DocumentViewerModel> self) {
    FileChooser& files = self->parent_->fileChooser();
    const QString title = QString::fromStdString(L("手書き込みPDFを保存"));
    const QString proposed = QString::fromStdString(DocumentFileNames::safeFileName(self->summary_.displayTitle()) + ".pdf");
    // saving_ is not set yet, so dismissing the chooser leaves the model's state as it was.
    const auto chosen = co_await files.chooseSaveFile(title, proposed, QStringLiteral("application/pdf"));
    // A refresh or another save may have started while the chooser was open.
    if (!chosen || chosen->isEmpty() || self->saving_ || self->refreshing_ || !self->parent_) co_return;
    const std::filesystem::path destination(chosen->toStdString());
    DocumentViewerParent& parent = *self->parent_;
    DocumentLibrary& library = parent.account().documentLibrary();
    AppAnalytics& analytics = parent.analytics();
    Workspace& workspace = parent.workspace();
    self->setSaving(true);
    std::exception_ptr failure;
    try {
        const ServerDocument exported = co_await library.exportPDF(self->summary_, destination);
        if (self->parent_) self->parent_->update(exported.summary());
        // The open document's page count comes first; the exported one serves when a save runs
        // before the first load has finished.
        const std::size_t pages = self->document_ ? self->document_->pages().size() : exported.pages().size();
        analytics.log(AnalyticsEvent::downloadPDF(static_cast<int>(pages)));
        workspace.revealAll(QStringList{*chosen});
        self->setSaving(false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self->parent_) co_await self->parent_->fail(L("PDFを保存できませんでした"), failure, AnalyticsErrorContext::download);
    // Cleared after fail() has finished, so no new save or refresh starts while the failure is
    // being reported.
    self->setSaving(false);
}

void DocumentViewerModel::pageAppeared(int position, std::int64_t pixelWidth) {
    if (!document_) return;
    if (position < 0 || static_cast<std::size_t>(position) >= document_->pages().size()) return;
    // Recorded before the early returns below, so pages with a cached render count as viewed too.
    // Being a set, it counts a page once however often it returns.
    viewedPages_.insert(position);
    // Showing a cached render counts as use, which moves it away from eviction.
    if (renders_.contains(position)) {
        touch(position);
        return;
    }
    // A fetch is already in flight for this page; a second one would ask for the same render
    // twice.
    if (requested_.contains(position)) return;
    requested_.insert(position);
    const CancellationToken cancel;
    // Kept so that pageLeft() or a reload can cancel the task started below.
    fetches_[position] = cancel;
    pageTask(shared_from_this(), position, pixelWidth, cancel);
}

void DocumentViewerModel::pageLeft(int position) {
    const auto fetch = fetches_.find(position);
    // With no fetch in flight there is nothing to withdraw, and a finished render stays cached.
    // lastWithdrawn_ is left alone as well, so scrolling over finished pages delays no other page.
    if (fetch == fetches_.end()) return;
    // Copied out first, because erasing the entry destroys the map's own token.
    CancellationToken cancel = fetch->second;
    fetches_.erase(fetch);
    requested_.erase(position);
    lastWithdrawn_ = std::chrono::steady_clock::now();
    cancel.cancel();
}

QCoro::Task<> DocumentViewerModel::pageTask(std::shared_ptr<DocumentViewerModel> self, int position,
                                            std::int64_t pixelWidth, CancellationToken cancel) {
    // pageAppeared() has just checked the document and the position, and the coroutine runs inside
    // that call up to its first wait. The copies keep the task on the pages it was started for,
    // even if a reload replaces document_ meanwhile.
    const ServerDocument document = *self->document_;
    const ServerPage page = document.pages()[static_cast<std::size_t>(position)];
    const std::int64_t generation = self->generation_;
    const auto appeared = std::chrono::steady_clock::now();
    DocumentLibrary& library = self->parent_->account().documentLibrary();
    if (!self->previews_.contains(position)) {
        try {
            auto preview = co_await library.pagePreview(document, page);
            // Only the generation is checked, not the token: a preview of a page that has since
            // left is still right and is kept for its return.
            if (preview && self->generation_ == generation) {
                self->previews_[position] = std::move(*preview);
                emit self->previewsChanged();
            }
        } catch (...) {
            // The render is still fetched.
        }
    }
    // A page that left the view meanwhile is not drawn; its place in the worker's queue goes to
    // the pages in view.
    try {
        for (;;) {
            // With settling at 50 ms, a page that appeared at 0 ms waits until 90 ms if the last
            // withdrawal was at 40 ms. If it was at 120 ms, the cap of 150 ms applies instead of
            // 170. The time is worked out again after each sleep, because more pages may have been
            // withdrawn meanwhile.
            const auto settled = std::min(self->lastWithdrawn_ + settling, appeared + 3 * settling);
            const auto now = std::chrono::steady_clock::now();
            if (now >= settled) break;
            // Rounded up, since rounding down could give a sleep of 0 ms just before the deadline
            // and make the loop spin.
            co_await sleepFor(std::chrono::ceil<std::chrono::milliseconds>(settled - now), cancel);
        }
        // The loop can end without sleeping, so a page withdrawn during the preview is caught
        // here, before its render is asked for.
        if (cancel.isCancelled()) throw CancellationError();
        auto render = co_await library.renderPage(document, page, pixelWidth, cancel);
        if (render && self->generation_ == generation) {
            self->renders_[position] = std::move(*render);
            // Called after the render is stored: it puts this position last in the order, so the
            // eviction takes older ones.
            self->touch(position);
            emit self->rendersChanged();
            if (!self->reportedReady_ && self->parent_) {
                // Reported once per viewer, for the first render stored; later pages and reloads
                // do not report again.
                self->reportedReady_ = true;
                const bool pdf = QString::fromStdString(page.contentPath).toLower().endsWith(".pdf");
                self->parent_->analytics().log(
                    AnalyticsEvent::viewerReady(secondsSince(self->openedAt_), pdf ? "pdf" : "image"));
            }
        }
    } catch (const std::exception& error) {
        // Withdrawn (the page left, the document was reloaded): not a failure.
        if (cancel.isCancelled()) co_return;
        if (self->parent_) {
            self->parent_->analytics().logError(AnalyticsErrorContext::viewerPage, error);
            if (isReauthentication(error)) self->parent_->account().refreshAccountState();
        }
        DiagnosticLog::app().write(
            "app.log", "Page render failed docID=" + document.id() + " page=" + std::to_string(position), &error);
    }
    // A withdrawn page's entries went with it, and may be a newer fetch's by now.
    if (self->generation_ == generation && !cancel.isCancelled()) {
        // Removed after success as well as failure, so a page whose render failed or was evicted
        // is fetched again when it next appears.
        self->requested_.erase(position);
        self->fetches_.erase(position);
    }
}

// Moves the position to the back of the order and evicts from the front. With 1 to 6 cached,
// touching 3 gives 1, 2, 4, 5, 6, 3 and evicts nothing; adding 7 after that drops 1. Previews are
// not evicted here.
void DocumentViewerModel::touch(int position) {
    std::erase(renderOrder_, position);
    renderOrder_.push_back(position);
    bool evicted = false;
    while (renderOrder_.size() > maxRenders) {
        renders_.erase(renderOrder_.front());
        renderOrder_.erase(renderOrder_.begin());
        evicted = true;
    }
    if (evicted) emit rendersChanged();
}

void DocumentViewerModel::logClose() {
    if (!parent_) return;
    // A viewer closed before its document loaded reports the summary's page count, or 0 if that
    // has none.
    const std::int64_t pages = document_ ? static_cast<std::int64_t>(document_->pages().size())
                                         : summary_.pageCount.value_or(0);
    parent_->analytics().log(AnalyticsEvent::viewerClose(static_cast<int>(pages), static_cast<int>(viewedPages_.size()),
                                                         secondsSince(openedAt_)));
}

std::string DocumentViewerModel::metaText() const {
    // Reads 0 until the document has loaded; the dates come from the summary and are there from
    // the start.
    const auto pages = document_ ? static_cast<std::int64_t>(document_->pages().size()) : 0;
    return L("%@ ページ  ·  作成 %@  ·  更新 %@", pages,
             {countText(pages), dateTimeText(summary_.createdTime), dateTimeText(summary_.updatedTime)});
}

}  // namespace pavlune
