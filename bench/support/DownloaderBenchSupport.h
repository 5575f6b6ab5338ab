#pragma once
// What the downloader's benchmarks put around its model: a signed-in account over a library,
// PNG thumbnails of a given size, and desktop seams that answer nothing.

#include <algorithm>
#include <optional>
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "AlertPresenter.h"
#include "account/DownloaderAccount.h"
#include "FileChooser.h"
#include "library/DocumentLibrary.h"
#include "Workspace.h"

namespace pavlune::bench {

inline std::string png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(0xFF808080);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class Account final : public DownloaderAccount {
public:
    explicit Account(DocumentLibrary& library) : library_(library) {}
    bool isSignedIn() const override { return true; }
    std::optional<std::string> accountID() const override { return "bench"; }
    DocumentLibrary& documentLibrary() override { return library_; }
    void refreshAccountState() override {}

private:
    DocumentLibrary& library_;
};

class NoAlerts final : public AlertPresenter {
public:
    QCoro::Task<AlertResponse> present(AlertRequest) override { co_return AlertResponse{}; }
};

class NoWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl&) override { return false; }
    void reveal(const QString&) override {}
};

class NoFiles final : public FileChooser {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString, QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString) override { co_return std::nullopt; }
};

// The least of `runs` measures: the one least disturbed by other work on the machine.
template <typename F>
double bestOf(int runs, F measure) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, measure());
    return best;
}

}  // namespace pavlune::bench
