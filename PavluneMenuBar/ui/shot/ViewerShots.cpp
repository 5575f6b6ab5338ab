// The page viewer and the favourites browser, over the real downloader model and document library
// on a scripted service (no network). Each view sets up its own state; none reads the fixture.
//
// The viewer's document has three A4 pages, each pure blue (#0000FF) inside a 20 pt white margin,
// so that its pixels can be probed; a request the state leaves unanswered (preparing, refreshing)
// waits until the tool ends.

#include <coroutine>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>

#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "api/InMemoryTokenStore.h"
#include "DiagnosticLog.h"
#include "DocumentDownloaderModel.h"
#include "DocumentViewerModel.h"
#include "DocumentViewerView.h"
#include "DownloaderAccount.h"
#include "FileChooser.h"
#include "Json.h"
#include "PageColumn.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "ShotView.h"
#include "documents/FileIDCodec.h"
#include "library/DocumentLibrary.h"

namespace pavlune::shot {
namespace {

const std::string storageHost = "storage.shot.invalid";

// Requests left unanswered stay here until the process ends (reachable, never resumed).
std::vector<std::coroutine_handle<>>& parked() {
    static auto* handles = new std::vector<std::coroutine_handle<>>;
    return *handles;
}

struct Never {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { parked().push_back(handle); }
    void await_resume() const noexcept {}
};

HTTPResponse respond(int status, QByteArray body = {}) {
    HTTPResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The service and its storage from a table keyed "GET /path" or "STORAGE /path".
class ShotTransport final : public HTTPTransport {
public:
    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken) override {
        const std::string path = request.url.path(QUrl::FullyEncoded).toStdString();
        const bool storage = request.url.host().toStdString() == storageHost;
        const std::string key = (storage ? std::string("STORAGE") : request.method.toStdString()) + " " + path;
        int& seen = counts[key];
        ++seen;
        if (const auto it = answerFirst.find(key); it != answerFirst.end() && seen > it->second) co_await Never{};
        if (storage) {
            const auto it = answers.find(key);
            co_return it == answers.end() ? respond(404, "NoSuchKey") : it->second;
        }
        if (const auto it = answers.find(key); it != answers.end()) co_return it->second;
        const std::string prefix = "/documents/";
        if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) != std::string::npos) {
            HTTPResponse redirect = respond(302);
            redirect.headers.emplace_back("Location", QByteArray::fromStdString("https://" + storageHost + "/bucket" + path));
            co_return redirect;
        }
        co_return respond(404, R"({"error":"no route"})");
    }
    QCoro::Task<HTTPResponse> upload(HTTPRequest request, std::filesystem::path, CancellationToken cancel) override {
        co_return co_await data(std::move(request), std::move(cancel));
    }

    std::map<std::string, HTTPResponse> answers;
    // Answered that many times, then never again.
    std::map<std::string, int> answerFirst;
    std::map<std::string, int> counts;
};

std::string storageKey(const std::string& id, const std::string& path) {
    return "STORAGE /bucket/documents/" + id + "/" + FileIDCodec::encode(path);
}

class ShotAccount final : public DownloaderAccount {
public:
    explicit ShotAccount(DocumentLibrary& library) : library_(library) {}
    bool isSignedIn() const override { return true; }
    std::optional<std::string> accountID() const override { return "shot-account"; }
    DocumentLibrary& documentLibrary() override { return library_; }
    void refreshAccountState() override {}

private:
    DocumentLibrary& library_;
};

class NoFileChooser final : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
};

std::string unsignedToken() {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    };
    return part(R"({"alg":"none"})") + "." + part(R"({"sub":"shot-account"})") + ".sig";
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An A4 page in points: pure blue inside a 20 pt white margin.
QByteArray bluePage() {
    QImage image(595, 842, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 595 - 40, 842 - 40), QColor(0, 0, 255));
    painter.end();
    return png(image);
}

// The downloader model on the real library over the scripted service.
struct ShotDownloader {
    ShotDownloader()
        : log(std::filesystem::path(folder.path().toStdString()) / "logs"),
          transport(std::make_shared<ShotTransport>()),
          client(QUrl("https://api.shot.invalid/"), transport,
                 std::make_shared<InMemoryTokenStore>(AuthTokens{unsignedToken(), "refresh", std::nullopt, std::nullopt}), log),
          library(client, std::filesystem::path(folder.path().toStdString()) / "cache", log),
          account(library),
          model(account, analytics, alerts, workspace, files) {}

    QTemporaryDir folder;
    DiagnosticLog log;
    std::shared_ptr<ShotTransport> transport;
    APIClient client;
    DocumentLibrary library;
    ShotAccount account;
    AppAnalytics analytics;
    ScriptedAlertPresenter alerts;
    RecordingWorkspace workspace;
    NoFileChooser files;
    DocumentDownloaderModel model;
};

// Document "7", "月次レポート & 議事録", with three blue pages.
void addViewerDocument(ShotTransport& service) {
    Json pages = Json::array();
    for (int i = 0; i < 3; ++i)
        pages.push_back({{"pageIndex", i}, {"size", "210x297mm"}, {"contentPath", "content/page.png"}});
    service.answers["GET /documents/7"] = respond(200, QByteArray::fromStdString(Json{{"title", "月次レポート & 議事録"},
                                                                                    {"documentVersion", 3},
                                                                                    {"createdTime", 1765846800},
                                                                                    {"updatedTime", 1765933200},
                                                                                    {"pages", pages}}
                                                                                   .dump()));
    service.answers[storageKey("7", "content/page.png")] = respond(200, bluePage());
    service.answers["GET /documents"] = respond(
        200, R"({"documents":[{"documentID":"7","documentVersion":3,"title":"月次レポート & 議事録","pageCount":3,"createdTime":1765846800,"updatedTime":1765933200}]})");
}

enum class ViewerState { shown, preparing, error, refreshing };

QWidget* viewerShot(ShotContext& context, ViewerState state) {
    auto env = std::make_shared<ShotDownloader>();
    context.keep.push_back(env);
    ShotTransport& service = *env->transport;
    addViewerDocument(service);
    if (state == ViewerState::preparing) service.answerFirst["GET /documents/7"] = 0;
    if (state == ViewerState::error) service.answers["GET /documents/7"] = respond(404, R"({"error":"no document"})");
    if (state == ViewerState::refreshing) service.answerFirst["GET /documents/7"] = 1;

    DocumentDownloaderModel& model = env->model;
    DocumentSummary summary;
    summary.id = "7";
    summary.version = 3;
    summary.title = "月次レポート & 議事録";
    summary.pageCount = 3;
    summary.createdTime = 1765846800;
    summary.updatedTime = 1765933200;
    model.open(summary, AnalyticsEvent::OpenFrom::all);
    auto viewer = model.viewer();
    auto* view = new ui::DocumentViewerView(viewer, [env] { env->model.closeViewer(); });
    view->setMinimumSize(680, 500);

    std::weak_ptr<DocumentViewerModel> weak = viewer;
    QPointer<ui::DocumentViewerView> shown = view;
    switch (state) {
    case ViewerState::preparing:
        context.settled = [env] { return env->transport->counts["GET /documents/7"] >= 1; };
        break;
    case ViewerState::error:
        context.settled = [weak] { return !weak.expired() && weak.lock()->error().has_value(); };
        break;
    case ViewerState::shown:
    case ViewerState::refreshing:
        context.settled = [weak, shown, refresh = state == ViewerState::refreshing, asked = false]() mutable {
            const auto open = weak.lock();
            if (!open || !shown || !open->document() || !shown->pageColumn()) return false;
            const ui::PageColumn& column = *shown->pageColumn();
            const ViewerLayout::Range range = column.pagesInView();
            if (range.empty()) return false;
            for (int i = range.first; i < range.last; ++i)
                if (!open->renders().contains(i)) return false;
            if (!refresh) return true;
            if (!asked) {
                asked = true;
                open->refresh();
            }
            return open->refreshing();
        };
        break;
    }
    return view;
}

const ShotRegistrar views({
    {"downloader-viewer", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::shown); }},
    {"downloader-viewer-preparing", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::preparing); }},
    {"downloader-viewer-error", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::error); }},
    {"downloader-viewer-refreshing", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::refreshing); }},
});

}  // namespace
}  // namespace pavlune::shot
