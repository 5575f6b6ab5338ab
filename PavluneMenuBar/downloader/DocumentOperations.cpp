// The downloader's document operations: save as PDF, rename, delete, and their failure path.
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include <QString>

#include "AlertPresenter.h"
#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Localization.h"
#include "Workspace.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "api/APIError.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibrary.h"
#include "text/DateTimeText.h"
#include "text/DocumentFileNames.h"
#include "text/LocalizedText.h"
#include "text/UserErrorText.h"

namespace pavlune {

namespace {

// What reached us without being a std::exception still gets an alert.
class UnknownFailure final : public std::exception {
public:
    const char* what() const noexcept override { return "unknown failure"; }
};

// Built outside the coroutines: g++ 12 miscompiles a braced argument list inside one.
QString folderMessage(std::size_t count) {
    // The count goes in twice: as a number beside the text, and as ready text for the %@
    // placeholder.
    const auto n = static_cast<std::int64_t>(count);
    return lt("%@件のPDFを保存するフォルダーを選択", n, {countText(n)});
}

// One document is named by its title, several by their number: three documents give the question
// with the count 3. An empty list would ask about zero documents, so deleteDocuments turns it away
// first.
QString deleteQuestion(const std::vector<DocumentSummary>& documents) {
    const std::string question =
        documents.size() == 1
            ? L("「%@」を削除しますか？", {documents.front().displayTitle()})
            : L("選択した%@件のドキュメントを削除しますか？", static_cast<std::int64_t>(documents.size()),
                {countText(static_cast<std::int64_t>(documents.size()))});
    return qs(question + L("\n\nこの操作は元に戻せません。"));
}

}  // namespace

// The task is started and not awaited. A QCoro task runs at once up to its first wait and goes on
// after its handle is dropped. operation_ is not set here, since the user may still leave the
// chooser without a choice.
void DocumentDownloaderModel::download(std::vector<DocumentSummary> documents) {
    if (operation_ || documents.empty()) return;
    downloadTask(this, std::move(documents));
}

QCoro::Task<> DocumentDownloaderModel::downloadTask(QPointer<DocumentDownloaderModel> model,
                                                    std::vector<DocumentSummary> documents) {
    // Taken before the first wait, while the model surely exists because download() has just
    // passed itself in. After each co_await the QPointer must be tested again.
    FileChooser& files = model->files_;
    std::vector<std::pair<DocumentSummary, std::filesystem::path>> pairs;
    if (documents.size() == 1) {
        const QString title = lt("手書き込みPDFを保存");
        const QString proposed = qs(DocumentFileNames::safeFileName(documents.front().displayTitle()) + ".pdf");
        // An absent or empty path ends the task before the operation is set, so there is no busy
        // state to undo.
        const auto chosen = co_await files.chooseSaveFile(title, proposed, QStringLiteral("application/pdf"));
        if (!model || !chosen || chosen->isEmpty()) co_return;
        pairs.emplace_back(documents.front(), std::filesystem::path(chosen->toStdString()));
    } else {
        const QString message = folderMessage(documents.size());
        const auto folder = co_await files.chooseFolder(message);
        if (!model || !folder || folder->isEmpty()) co_return;
        // One set serves the whole loop, so that documents with equal titles can be given
        // different file names in the same folder.
        std::set<std::string> used;
        const std::filesystem::path where(folder->toStdString());
        for (const auto& document : documents) {
            pairs.emplace_back(document, DocumentFileNames::uniquePDFURL(where, document.displayTitle(), used));
        }
    }
    // Another operation may have started while the chooser was open.
    if (model->operation_) co_return;
    // No wait lies between the check above and this line, so on the main thread no other operation
    // can slip in. exportTask clears the operation again.
    model->setOperation(L("ダウンロード中..."));
    co_await exportTask(model, std::move(pairs));
}

// Exports one document after another and stops at the first failure; files written before it stay
// on disk but are not revealed. When the model goes away the exports continue, which is why the
// library, analytics and workspace are held by reference from the start and must outlive the task.
QCoro::Task<> DocumentDownloaderModel::exportTask(
    QPointer<DocumentDownloaderModel> model, std::vector<std::pair<DocumentSummary, std::filesystem::path>> pairs) {
    DocumentLibrary& library = model->app_.documentLibrary();
    AppAnalytics& analytics = model->analytics_;
    Workspace& workspace = model->workspace_;
    QStringList written;
    for (auto& [document, destination] : pairs) {
        // C++ forbids co_await inside a catch block, so the exception is kept here and handled
        // after it.
        std::exception_ptr failure;
        try {
            const ServerDocument exported = co_await library.exportPDF(document, destination);
            const DocumentSummary summary = exported.summary();
            if (model) model->update(summary);
            // The page count comes from the exported document, then from the listed one, then 0.
            // With none from the export and 12 in the list, 12 is logged.
            analytics.log(AnalyticsEvent::downloadPDF(
                static_cast<int>(summary.pageCount.value_or(document.pageCount.value_or(0)))));
            written << qs(destination.string());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // The operation stays set until the alert has been answered, so no other operation starts
        // behind it. The model may go during that wait, hence the second test.
        if (model) co_await model->fail(L("PDFを保存できませんでした"), failure, AnalyticsErrorContext::download);
        if (model) model->setOperation(std::nullopt);
        co_return;
    }
    // Showing the files is a convenience: the file manager reports its own failures.
    workspace.revealAll(written);
    if (model) model->setOperation(std::nullopt);
}

// The title is trimmed first, so "  Plan " is compared and sent as "Plan". An empty title, or one
// equal to the title shown, makes no request.
void DocumentDownloaderModel::rename(const DocumentSummary& document, const std::string& title) {
    const std::string newTitle = QString::fromStdString(title).trimmed().toStdString();
    if (operation_) return;
    if (newTitle.empty() || newTitle == document.displayTitle()) return;
    // Set before the task starts, unlike in download() and deleteDocuments(), because no dialog
    // comes first.
    setOperation(L("名称変更中..."));
    renameTask(this, document, newTitle);
}

QCoro::Task<> DocumentDownloaderModel::renameTask(QPointer<DocumentDownloaderModel> model, DocumentSummary document,
                                                  std::string title) {
    DocumentLibrary& library = model->app_.documentLibrary();
    std::exception_ptr failure;
    try {
        const DocumentSummary renamed = co_await library.rename(document, title);
        // The rename has already succeeded at this point; without a model there is just no list to
        // update.
        if (!model) co_return;
        model->update(renamed);
        model->setOperation(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (model) co_await model->fail(L("名称を変更できませんでした"), failure, AnalyticsErrorContext::rename);
    if (model) model->setOperation(std::nullopt);
}

// Leaves the operation unset while the question is open; confirmDelete looks at it again after the
// answer.
void DocumentDownloaderModel::deleteDocuments(std::vector<DocumentSummary> documents) {
    if (operation_ || documents.empty()) return;
    confirmDelete(this, std::move(documents));
}

QCoro::Task<> DocumentDownloaderModel::confirmDelete(QPointer<DocumentDownloaderModel> model,
                                                     std::vector<DocumentSummary> documents) {
    AlertRequest request;
    request.message = lt("ドキュメントを削除");
    request.informativeText = deleteQuestion(documents);
    request.style = AlertStyle::question;
    request.buttons = {lt("削除"), lt("キャンセル")};
    // Return keeps the documents: deleting for good takes a deliberate click.
    request.defaultButton = 1;
    // These three values are indexes into the buttons above: 0 deletes, 1 cancels. Reordering the
    // buttons means changing them and the comparison with 0 below.
    request.escapeButton = 1;
    request.destructiveButton = 0;
    const AlertResponse response = co_await model->alerts_.present(std::move(request));
    // The model may have gone, or another operation started, while the question was shown.
    if (!model || response.button != 0 || model->operation_) co_return;
    co_await model->performDelete(std::move(documents));
}

// Does not test operation_ itself, so a caller must do so first, as confirmDelete does. The work
// runs in a static task that holds a QPointer, because a member coroutine would keep a bare this
// across its waits.
QCoro::Task<> DocumentDownloaderModel::performDelete(std::vector<DocumentSummary> documents) {
    return performDeleteTask(this, std::move(documents));
}

QCoro::Task<> DocumentDownloaderModel::performDeleteTask(QPointer<DocumentDownloaderModel> model,
                                                         std::vector<DocumentSummary> documents) {
    DocumentLibrary& library = model->app_.documentLibrary();
    model->setOperation(L("削除中..."));
    // Documents go one at a time and the list is updated after each. If the second of three fails,
    // the first is gone from the list and the third is untouched.
    for (const auto& document : documents) {
        std::exception_ptr failure;
        try {
            co_await library.deleteDocument(document);
        } catch (...) {
            failure = std::current_exception();
        }
        // Unlike an export, a deletion run ends when the model is gone, leaving the remaining
        // documents alone.
        if (!model) co_return;
        if (failure) {
            // Cleared before the alert here, so other operations are possible while it is shown.
            model->setOperation(std::nullopt);
            co_await model->fail(L("ドキュメントを削除できませんでした"), failure, AnalyticsErrorContext::deleteDocument);
            co_return;
        }
        auto documentsLeft = model->documents_;
        std::erase_if(documentsLeft, [&document](const DocumentSummary& d) { return d.id == document.id; });
        model->setDocuments(std::move(documentsLeft));
        model->eraseThumbnail(document.id);
        // The selection must not keep the id of a deleted document; it is set again just when it
        // held this one.
        if (model->selection_.contains(document.id)) {
            auto selection = model->selection_;
            selection.erase(document.id);
            model->setSelection(std::move(selection));
        }
    }
    model->setOperation(std::nullopt);
}

QCoro::Task<> DocumentDownloaderModel::fail(std::string message, std::exception_ptr error,
                                            AnalyticsErrorContext context) {
    return failTask(this, std::move(message), std::move(error), context);
}

// All use of the model happens before the only wait, so it needs no test here. The alert presenter
// is taken out as a reference for the same reason.
QCoro::Task<> DocumentDownloaderModel::failTask(QPointer<DocumentDownloaderModel> model, std::string message,
                                                std::exception_ptr error, AnalyticsErrorContext context) {
    AlertPresenter& alerts = model->alerts_;
    std::string description;
    // Runs synchronously inside the try statement below, so its captures by reference stay valid.
    // It leaves the text for the alert in description.
    const auto report = [&](const std::exception& failure) {
        model->analytics_.logError(context, failure);
        if (isReauthentication(failure)) model->app_.refreshAccountState();
        DiagnosticLog::app().write("app.log", "Document operation failed: " + message, &failure);
        description = userErrorText(failure);
    };
    try {
        // Rethrowing is the way to reach the exception behind the pointer. A null pointer must not
        // be rethrown, so it is reported as an UnknownFailure, like a thrown value that is no
        // std::exception.
        if (error) std::rethrow_exception(error);
        report(UnknownFailure());
    } catch (const std::exception& failure) {
        report(failure);
    } catch (...) {
        report(UnknownFailure());
    }
    AlertRequest request;
    request.message = qs(message);
    request.informativeText = qs(description);
    request.buttons = {lt("OK")};
    request.defaultButton = 0;
    request.escapeButton = 0;
    co_await alerts.present(std::move(request));
}

}  // namespace pavlune
