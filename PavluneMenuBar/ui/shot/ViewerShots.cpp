// The downloader window with the page viewer open, and on its favourites tab, over the real
// downloader model and document library on a scripted service (no network). Each view sets up its
// own state; none reads the fixture.
//   downloader-viewer             a document of three A4 pages, each pure blue (#0000FF) inside a
//                                 20 pt white margin, so that its pixels can be probed
//   downloader-viewer-preparing   its first load still on its way
//   downloader-viewer-error       the document is gone (404)
//   downloader-viewer-refreshing  a refresh on its way
//   downloader-favourites         three folders down: a folder, two documents with pure red
//                                 (#FF0000) 300x400 thumbnails and a missing document
// A request the state leaves unanswered waits until the tool ends.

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

#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Json.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "InMemoryTokenStore.h"
#include "documents/FileIDCodec.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibrary.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/shot/ShotView.h"
#include "ui/viewer/DocumentViewerView.h"
#include "ui/viewer/PageColumn.h"
#include "viewer/DocumentViewerModel.h"

namespace pavlune::shot::viewer_shots {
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
    explicit ShotDownloader(ShotContext& context)
        : alerts(*context.alerts), workspace(*context.workspace), log(std::filesystem::path(folder.path().toStdString()) / "logs"),
          transport(std::make_shared<ShotTransport>()),
          client(QUrl("https://api.shot.invalid/"), transport,
                 std::make_shared<InMemoryTokenStore>(AuthTokens{unsignedToken(), "refresh", std::nullopt, std::nullopt}), log),
          library(client, std::filesystem::path(folder.path().toStdString()) / "cache", log),
          account(library),
          model(account, analytics, alerts, workspace, files) {}

    ScriptedAlertPresenter& alerts;
    RecordingWorkspace& workspace;
    QTemporaryDir folder;
    DiagnosticLog log;
    std::shared_ptr<ShotTransport> transport;
    APIClient client;
    DocumentLibrary library;
    ShotAccount account;
    AppAnalytics analytics;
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

DocumentSummary viewerSummary() {
    DocumentSummary summary;
    summary.id = "7";
    summary.version = 3;
    summary.title = "月次レポート & 議事録";
    summary.pageCount = 3;
    summary.createdTime = 1765846800;
    summary.updatedTime = 1765933200;
    return summary;
}

QWidget* viewerShot(ShotContext& context, ViewerState state) {
    auto env = std::make_shared<ShotDownloader>(context);
    context.keep.push_back(env);
    ShotTransport& service = *env->transport;
    addViewerDocument(service);
    if (state == ViewerState::preparing) service.answerFirst["GET /documents/7"] = 0;
    if (state == ViewerState::error) service.answers["GET /documents/7"] = respond(404, R"({"error":"no document"})");
    if (state == ViewerState::refreshing) service.answerFirst["GET /documents/7"] = 1;

    auto* window = new DocumentDownloaderView(env->model, [](QWidget*) {});
    env->model.open(viewerSummary(), AnalyticsEvent::OpenFrom::all);
    QPointer<DocumentDownloaderView> shown = window;
    std::weak_ptr<ShotDownloader> weakEnv = env;
    const bool refresh = state == ViewerState::refreshing;
    // Settled once the state is on screen; with the viewer closed (--click), once the browser is.
    context.settled = [weakEnv, shown, state, refresh, asked = false]() mutable {
        const auto held = weakEnv.lock();
        if (!held || !shown) return false;
        const auto& open = held->model.viewer();
        if (!open) return !held->model.loading();
        const auto* view = qobject_cast<ui::DocumentViewerView*>(shown->viewerWidget());
        if (!view) return false;
        if (state == ViewerState::preparing) return held->transport->counts["GET /documents/7"] >= 1;
        if (state == ViewerState::error) return open->error().has_value();
        if (!open->document() || !view->pageColumn()) return false;
        const ViewerLayout::Range range = view->pageColumn()->pagesInView();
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
    return window;
}

std::string thumbnailDocument(const std::string& title) {
    return Json{{"title", title},
                {"documentVersion", 1},
                {"createdTime", 1765846800},
                {"updatedTime", 1765933200},
                {"pages", Json::array({{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/c.pdf"},
                                        {"contentThumbnailPath", "thumb/t.png"}}})}}
        .dump();
}

QWidget* favoritesShot(ShotContext& context) {
    auto env = std::make_shared<ShotDownloader>(context);
    context.keep.push_back(env);
    ShotTransport& service = *env->transport;
    QImage red(300, 400, QImage::Format_RGB32);
    red.fill(QColor(0xFF, 0, 0));
    service.answers["GET /documents"] = respond(200, R"({"documents":[
        {"documentID":"11","documentVersion":1,"title":"見積書 & 請求書","createdTime":1765846800,"updatedTime":1765933200},
        {"documentID":"12","documentVersion":1,"title":"Meeting notes","createdTime":1765760400,"updatedTime":1765846800}]})");
    for (const char* id : {"11", "12"}) {
        service.answers[std::string("GET /documents/") + id] =
            respond(200, QByteArray::fromStdString(thumbnailDocument(id == std::string("11") ? "見積書 & 請求書" : "Meeting notes")));
        service.answers[storageKey(id, "thumb/t.png")] = respond(200, png(red));
    }
    service.answers["GET /documents/favorite"] = respond(200, R"({"favorite":{"root":{"id":"root","kind":"directory","children":[
      {"id":"f1","kind":"directory","name":"仕事","children":[
        {"id":"f2","kind":"directory","name":"R&D <b>2026</b>","children":[
          {"id":"f3","kind":"directory","name":"会議","children":[
            {"id":"f4","kind":"directory","name":"アーカイブ","children":[
              {"id":"d9","kind":"document","name":"","documentID":"11"}]},
            {"id":"d1","kind":"document","name":"","documentID":"11"},
            {"id":"d2","kind":"document","name":"","documentID":"12"},
            {"id":"d3","kind":"document","name":"古い議事録","documentID":"404"}]}]}]}]}}})");

    DocumentDownloaderModel& model = env->model;
    model.selectTab(DocumentDownloaderModel::Tab::favorites);
    model.setFavoriteDirectoryID("f3");
    auto* window = new DocumentDownloaderView(model, [](QWidget*) {});
    std::weak_ptr<ShotDownloader> weakEnv = env;
    context.settled = [weakEnv] {
        const auto held = weakEnv.lock();
        if (!held || !held->model.favorites() || held->model.loading() || held->model.favoritesLoading()) return false;
        for (const char* id : {"11", "12"}) {
            const auto it = held->model.thumbnails().find(id);
            if (it == held->model.thumbnails().end() || it->second.kind != TileState::ready) return false;
        }
        return true;
    };
    return window;
}

const ShotRegistrar viewerViews({
    {"downloader-viewer", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::shown); }},
    {"downloader-viewer-preparing", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::preparing); }},
    {"downloader-viewer-error", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::error); }},
    {"downloader-viewer-refreshing", QSize(960, 680), [](ShotContext& c) { return viewerShot(c, ViewerState::refreshing); }},
    {"downloader-favourites", QSize(960, 680), [](ShotContext& c) { return favoritesShot(c); }},
});

}  // namespace
}  // namespace pavlune::shot::viewer_shots
