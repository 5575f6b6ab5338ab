// The downloader window over a scripted document service, each view in its own state:
//   downloader-first-load  the list still on its way
//   downloader-grid        twelve documents: nine red 300x400 thumbnails, then a failed one, one
//                          without a thumbnail and one still loading (scrolled to the end)
//   downloader-selection   the same with two selected
//   downloader-busy        the same while the two are being deleted
//   downloader-signed-out  the sign-in prompt
//   downloader-error       the list failed: the retry prompt
//   downloader-menu        the context menu of the failed tile
//   downloader-rename      the rename sheet for "R&D <b>x</b>"

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QPointer>

#include "DiagnosticLog.h"
#include "FileChooser.h"
#include "Json.h"
#include "Localization.h"
#include "RecordingWorkspace.h"
#include "ScriptedAlertPresenter.h"
#include "Workspace.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "api/APIClient.h"
#include "api/HTTPTransport.h"
#include "InMemoryTokenStore.h"
#include "async/CancellationError.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibrary.h"
#include "ui/downloader/DocumentDownloaderView.h"
#include "ui/downloader/DocumentGridView.h"
#include "ui/downloader/DocumentMenu.h"
#include "ui/downloader/RenameDocumentSheet.h"
#include "ui/shot/ShotView.h"

namespace pavlune::shot::downloader_shots {
namespace {

constexpr int documentCount = 12;
const QString storageHost = QStringLiteral("storage.shot");

std::string redPNG() {
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(QColor(0xFF, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

HTTPResponse respond(int status, const std::string& body = {}) {
    HTTPResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(body);
    return response;
}

// An unsigned token: the client reads its claims, never its signature.
std::string token() {
    const auto part = [](const std::string& text) {
        return QByteArray::fromStdString(text).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    };
    return part(R"({"alg":"none"})") + "." + part(R"({"sub":"shot"})") + ".sig";
}

// What the scripted service does.
struct Script {
    bool listHangs = false;
    bool listFails = false;
    bool deleteHangs = true;
};

// Answers from the script; a request that hangs waits until `release`, then fails as cancelled,
// so that nothing is left suspended when the shot's state goes.
class ScriptedService final : public HTTPTransport {
public:
    explicit ScriptedService(Script script) : script_(script), png_(redPNG()) {}

    // Ends the hanging requests, here and now.
    void release() {
        for (std::coroutine_handle<> parked : std::exchange(parked_, {})) parked.resume();
    }

    QCoro::Task<HTTPResponse> data(HTTPRequest request, CancellationToken) override {
        const std::string path = request.url.path().toStdString();
        if (request.url.host() == storageHost) co_return respond(200, png_);
        if (path == "/documents") {
            if (script_.listHangs) co_await hang();
            if (script_.listFails) co_return respond(500, R"({"error":"scripted"})");
            Json list = Json::array();
            for (int n = 1; n <= documentCount; ++n) {
                list.push_back({{"documentID", std::to_string(n)},
                                {"documentVersion", 1},
                                {"title", n == 1 ? "R&D <b>x</b>" : "Document " + std::to_string(n)},
                                {"createdTime", 1767225600 - n * 86400},
                                {"updatedTime", 1767225600 - n * 3600}});
            }
            co_return respond(200, Json{{"documents", list}}.dump());
        }
        const std::string prefix = "/documents/";
        if (path.rfind(prefix, 0) != 0) co_return respond(200, "{}");
        const std::string rest = path.substr(prefix.size());
        if (request.method == "DELETE") {
            if (script_.deleteHangs) co_await hang();
            co_return respond(200, "{}");
        }
        if (rest.find('/') != std::string::npos) {
            HTTPResponse redirect = respond(302);
            redirect.headers.emplace_back("Location", ("https://" + storageHost.toStdString() + "/bucket" + path).c_str());
            co_return redirect;
        }
        const int n = std::stoi(rest);
        if (n == documentCount - 2) co_return respond(500, R"({"error":"scripted"})");
        if (n == documentCount) co_await hang();
        Json page{{"pageIndex", 0}, {"size", "210x297mm"}, {"contentPath", "content/c.pdf"}};
        if (n != documentCount - 1) page["contentThumbnailPath"] = "thumb/c.png";
        co_return respond(200, Json{{"documentVersion", 1}, {"pages", Json::array({page})}}.dump());
    }

    QCoro::Task<HTTPResponse> upload(HTTPRequest, std::filesystem::path, CancellationToken) override {
        co_return respond(200, "{}");
    }

private:
    struct Park {
        std::vector<std::coroutine_handle<>>& parked;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { parked.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<> hang() {
        co_await Park{parked_};
        throw CancellationError();
    }

    Script script_;
    std::string png_;
    std::vector<std::coroutine_handle<>> parked_;
};

class ShotAccount final : public DownloaderAccount {
public:
    ShotAccount(DocumentLibrary& library, bool signedIn) : library_(library), signedIn_(signedIn) {}
    bool isSignedIn() const override { return signedIn_; }
    std::optional<std::string> accountID() const override {
        return signedIn_ ? std::optional<std::string>("shot") : std::nullopt;
    }
    DocumentLibrary& documentLibrary() override { return library_; }
    void refreshAccountState() override {}

private:
    DocumentLibrary& library_;
    bool signedIn_;
};

class NoFiles final : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
};

// The downloader's model and everything under it, kept for one shot.
struct DownloaderState {
    DownloaderState(Script script, bool signedIn, ShotContext& context)
        : alerts(*context.alerts), workspace(*context.workspace), service(std::make_shared<ScriptedService>(script)),
          log(std::filesystem::path(folder.path().toStdString()) / "logs"),
          api(QUrl("https://api.shot/"), service,
              std::make_shared<InMemoryTokenStore>(AuthTokens{token(), "refresh", std::nullopt, std::nullopt}), log),
          library(api, std::filesystem::path(folder.path().toStdString()) / "Documents", log),
          account(library, signedIn),
          model(account, analytics, alerts, workspace, files) {}
    // The requests still hanging end while the model that waits for them is still there.
    ~DownloaderState() {
        service->release();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }

    ScriptedAlertPresenter& alerts;
    RecordingWorkspace& workspace;
    std::shared_ptr<ScriptedService> service;
    QTemporaryDir folder;
    DiagnosticLog log;
    APIClient api;
    DocumentLibrary library;
    ShotAccount account;
    AppAnalytics analytics;
    NoFiles files;
    DocumentDownloaderModel model;
};

std::shared_ptr<DownloaderState> keep(ShotContext& context, Script script = {}, bool signedIn = true) {
    auto state = std::make_shared<DownloaderState>(script, signedIn, context);
    context.keep.push_back(state);
    return state;
}

DocumentDownloaderView* window(DownloaderState& state) {
    auto* view = new DocumentDownloaderView(state.model, [](QWidget*) {});
    view->setWindowFlags(Qt::Widget);
    return view;
}

// Every tile asked for answered, but the last one, still loading.
bool thumbnailsSettled(const DocumentDownloaderModel& model) {
    bool lastLoading = false;
    for (const auto& [id, tile] : model.thumbnails()) {
        if (id == std::to_string(documentCount)) lastLoading = tile.kind == TileState::loading;
        else if (tile.kind == TileState::loading) return false;
    }
    return lastLoading;
}

// Once the list is there: scrolled to its end; once its thumbnails are in, `then` once; settled
// when `done` holds.
ShotView gridShot(std::string name, std::function<void(DownloaderState&)> then,
                  std::function<bool(DownloaderState&)> done) {
    return {std::move(name), QSize(960, 680), [then, done](ShotContext& context) -> QWidget* {
                auto state = keep(context);
                auto* view = window(*state);
                auto stage = std::make_shared<int>(0);
                QPointer<DocumentDownloaderView> guard(view);
                context.settled = [state, guard, stage, then, done] {
                    if (!guard || state->model.documents().size() != documentCount) return false;
                    if (*stage == 0) {
                        QScrollBar* bar = guard->grid()->verticalScrollBar();
                        bar->setValue(bar->maximum());
                        *stage = 1;
                        return false;
                    }
                    if (*stage == 1) {
                        if (!thumbnailsSettled(state->model)) return false;
                        *stage = 2;
                        if (then) then(*state);
                    }
                    return !done || done(*state);
                };
                return view;
            }};
}

void selectTwo(DownloaderState& state) {
    const auto visible = state.model.visibleDocuments();
    state.model.click(visible[4], {});
    state.model.click(visible[5], {true, false});
}

const ShotRegistrar downloaderViews({
    {"downloader-first-load", QSize(960, 680), [](ShotContext& context) -> QWidget* {
         auto state = keep(context, Script{true, false, true});
         return window(*state);
     }},
    gridShot("downloader-grid", {}, {}),
    gridShot("downloader-selection", selectTwo, {}),
    gridShot("downloader-busy",
             [](DownloaderState& state) {
                 selectTwo(state);
                 state.alerts.press(QString::fromStdString(L("削除")));
                 state.model.deleteDocuments(state.model.selectedDocuments());
             },
             [](DownloaderState& state) { return state.model.operation().has_value(); }),
    {"downloader-signed-out", QSize(960, 680), [](ShotContext& context) -> QWidget* {
         auto state = keep(context, {}, false);
         return window(*state);
     }},
    {"downloader-error", QSize(960, 680), [](ShotContext& context) -> QWidget* {
         auto state = keep(context, Script{false, true, true});
         auto* view = window(*state);
         context.settled = [state] { return state->model.loadError().has_value() && !state->model.loading(); };
         return view;
     }},
    {"downloader-menu", QSize(260, 0), [](ShotContext& context) -> QWidget* {
         auto state = keep(context);
         auto* frame = new QWidget;
         auto* layout = new QHBoxLayout(frame);
         layout->setContentsMargins(8, 8, 8, 8);
         context.settled = [state, frame] {
             if (frame->findChild<QMenu*>()) return true;
             if (state->model.documents().size() != documentCount) return false;
             const auto failed = state->model.visibleDocuments()[documentCount - 3];
             state->model.loadThumbnail(failed);
             auto entry = state->model.thumbnails().find(failed.id);
             if (entry == state->model.thumbnails().end() || entry->second.kind != TileState::failed) return false;
             // The menu drawn in place, as it would open over the tile.
             auto* menu = new DocumentMenu(state->model, failed, frame);
             menu->setWindowFlags(Qt::Widget);
             frame->layout()->addWidget(menu);
             menu->show();
             frame->adjustSize();
             return true;
         };
         state->model.reload();
         return frame;
     }},
    {"downloader-rename", QSize(400, 0), [](ShotContext&) -> QWidget* {
         auto* sheet = new RenameDocumentSheet(QStringLiteral("R&D <b>x</b>"), [](const QString&) {});
         sheet->setWindowFlags(Qt::Widget);
         return sheet;
     }},
});

}  // namespace
}  // namespace pavlune::shot::downloader_shots
