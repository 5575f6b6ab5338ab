#include "printer/TestPrint.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <functional>
#include <memory>

#include "DiagnosticLog.h"
#include "Error.h"
#include "Json.h"
#include "Localization.h"
#include "PavluneConstants.h"
#include "UniqueFd.h"
#include "async/RunOnPool.h"
#include "pdfclient/PdfWorkerQueue.h"
#include "printer/TestPrintError.h"
#include "text/LocalizedText.h"

namespace pavlune::TestPrint {
namespace {

// Enough of lp's complaint for the log; the rest is read and dropped so lp never waits on us.
constexpr qsizetype maxErrorBytes = 64 * 1024;


// One line at its baseline, never wrapped. A line that would run past the right margin (as wide
// as the left one) is set smaller until it fits, so that no word is lost off the paper.
void drawLine(QPainter& painter, const QString& text, qreal points, qreal x, qreal baselineFromBottom, const QSizeF& page) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    const qreal room = page.width() - 2 * x;
    const qreal width = QFontMetricsF(font, painter.device()).horizontalAdvance(text);
    if (width > room) font.setPointSizeF(points * room / width);
    painter.setFont(font);
    painter.drawText(QPointF(x, page.height() - baselineFromBottom), text);
}

// The page as QPdfWriter makes it: A4 in whole points, 72 units to the inch, black text.
std::string drawTestPage() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer)) throw TestPrintError::failed();
        const QSizeF page = writer.pageLayout().fullRectPoints().size();
        painter.setPen(Qt::black);
        const QLocale locale = QLocale::system();
        const QDateTime now = QDateTime::currentDateTime();
        const QString when = locale.toString(now.date(), QLocale::LongFormat) + u' ' + locale.toString(now.time(), QLocale::ShortFormat);
        drawLine(painter, qs(PavluneConstants::testPrintTitle()), 28, 60, 740, page);
        drawLine(painter,
                 qs(L("この用紙が iPhone / iPad のパヴルンアプリに届けば、このコンピューターからの印刷は正しく設定されています。")),
                 12, 60, 700, page);
        drawLine(painter, when, 12, 60, 676, page);
        if (!painter.end()) throw TestPrintError::failed();
    }
    return bytes.toStdString();
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// The end of a child, a failed start included (which sends no finished signal).
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    bool ended = false;
    void reach() {
        ended = true;
        emit reached();
    }
signals:
    void reached();
};

// Removes the page when the print ends, on every path.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The page as printed: drawn here, made exact by the PDF worker (the application opens no PDF
// itself) and written to `path`, a new file of our own. The files on the pool, the worker through
// its queue. Removes the file on failure.
QCoro::Task<> writeTestPDF(std::string drawn, std::filesystem::path path) {
    auto fd = std::make_shared<UniqueFd>();
    const auto fail = [fd, path](const std::string& why) {
        fd->reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        if (!why.empty()) DiagnosticLog::app().write("app.log", "Test page failed: " + why);
        return TestPrintError::failed();
    };
    std::function<void()> write = [fd, path, drawn, fail] {
        // A name another user placed there first is not followed or reused.
        *fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!*fd) throw TestPrintError::failed();
        if (!writeAll(fd->get(), drawn)) throw fail({});
    };
    co_await runOnPool(std::move(write));
    std::string page;
    try {
        auto finishing = PdfWorkerQueue::shared().finishTestPage(path);
        page = co_await finishing;
    } catch (const std::exception& error) {  // PdfWorkerError, PdfWorkerRefusal
        throw fail(error.what());
    }
    std::function<void()> rewrite = [fd, page, fail] {
        if (::ftruncate(fd->get(), 0) != 0 || ::lseek(fd->get(), 0, SEEK_SET) != 0 || !writeAll(fd->get(), page)) {
            throw fail({});
        }
    };
    co_await runOnPool(std::move(rewrite));
}

std::filesystem::path testPagePath() {
    const std::string name =
        "pavlune-test-print-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".pdf";
    return std::filesystem::path(QDir::tempPath().toStdString()) / name;
}

std::string drawnTestPage() {
    try {
        return drawTestPage();
    } catch (const TestPrintError&) {
        throw;
    } catch (const std::exception&) {
        throw TestPrintError::failed();
    }
}

}  // namespace

QCoro::Task<std::filesystem::path> makeTestPDF() {
    const std::filesystem::path path = testPagePath();
    auto writing = writeTestPDF(drawnTestPage(), path);
    co_await writing;
    co_return path;
}

QCoro::Task<> run(std::string lp, std::chrono::milliseconds limit) {
    // Drawn here, where the fonts are.
    const std::filesystem::path path = testPagePath();
    auto writing = writeTestPDF(drawnTestPage(), path);
    co_await writing;
    const RemoveOnExit page{path};
    // Declared before the process, so they outlive every signal it may still send.
    QByteArray errorOutput;
    bool failedToStart = false;
    ProcessEnd end;
    auto process = std::make_unique<QProcess>();
    QProcess* raw = process.get();
    process->setProgram(qs(lp));
    process->setArguments(QStringList{QStringLiteral("-d"), qs(std::string(PavluneConstants::printerQueueName)),
                                      QStringLiteral("-t"), qs(PavluneConstants::testPrintTitle()),
                                      QString::fromStdString(page.path.string())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // Both pipes are emptied as they fill: lp blocks on a full pipe if nobody reads it.
    const auto keepError = [raw, &errorOutput] {
        const QByteArray chunk = raw->readAllStandardError();
        errorOutput += chunk.left(std::max<qsizetype>(0, maxErrorBytes - errorOutput.size()));
    };
    QObject::connect(raw, &QProcess::readyReadStandardError, raw, keepError);
    QObject::connect(raw, &QProcess::errorOccurred, &end, [&failedToStart, &end](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        failedToStart = true;
        end.reach();
    });
    QObject::connect(raw, &QProcess::finished, &end, &ProcessEnd::reach);
    // A scheduler that never answers must not leave the test print waiting for good.
    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->kill();
    });
    process->start(QIODevice::ReadOnly);
    if (!end.ended && process->state() != QProcess::NotRunning) {
        limitTimer.start(limit);
        co_await qCoro(&end, &ProcessEnd::reached);
        limitTimer.stop();
    }
    if (timedOut) {
        DiagnosticLog::app().write("app.log", "Test print failed: lp did not end within " + std::to_string(limit.count()) + " ms");
        throw TestPrintError::failed();
    }
    if (failedToStart) {
        throw Error("QProcess.ProcessError", "cannot run " + lp + ": " + process->errorString().toStdString(),
                    "QProcess.ProcessError", static_cast<std::int64_t>(QProcess::FailedToStart));
    }
    keepError();
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) co_return;
    // Text that is not UTF-8 is logged as nothing rather than as broken text.
    std::string text = QString::fromUtf8(errorOutput).toUtf8() == errorOutput ? errorOutput.toStdString() : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    DiagnosticLog::app().write("app.log", "Test print failed: " + text);
    throw TestPrintError::failed();
}

}  // namespace pavlune::TestPrint

#include "TestPrint.moc"
