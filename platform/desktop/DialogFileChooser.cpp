/*
 * Asks for a save path or a folder through a QFileDialog and returns the answer from a coroutine.
 * Both choices set up their own dialog and pass it to run(), which shows it, suspends until it
 * finishes and disposes of it. Cancelling and an empty selection both come back as no value.
 */
#include "DialogFileChooser.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QPointer>
#include <QCoro/QCoroSignal>

namespace pavlune {

namespace {

// The dialog stays alive until it has answered: deleting it on close would leave the awaiting
// coroutine without its signal.
QCoro::Task<std::optional<QString>> run(QPointer<QFileDialog> dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    // The guarded pointer is null if the dialog was destroyed in the meantime, for instance along
    // with its parent window; that counts as cancelled.
    if (dialog.isNull()) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.front().isEmpty()) co_return std::nullopt;
    co_return chosen.front();
}

}  // namespace

DialogFileChooser::DialogFileChooser(ParentWindow parent) : parent_(std::move(parent)) {}

QWidget* DialogFileChooser::parentWindow() const {
    // Without a callback the active window is used; when there is none, the dialog simply has no
    // parent.
    if (parent_) return parent_();
    return QApplication::activeWindow();
}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseSaveFile(QString title, QString proposedName,
                                                                      QString mimeType) {
    auto* dialog = new QFileDialog(parentWindow(), title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // For "application/zip" the suffix "zip" gives the filter "ZIP (*.zip)", and a typed "backup"
    // becomes "backup.zip". A type without a known suffix is filtered by its MIME name and gets
    // nothing appended.
    const QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix();
    if (suffix.isEmpty()) {
        dialog->setMimeTypeFilters({mimeType});
    } else {
        dialog->setNameFilter(suffix.toUpper() + QStringLiteral(" (*.") + suffix + u')');
        dialog->setDefaultSuffix(suffix);
    }
    dialog->setDirectory(QDir::home());
    dialog->selectFile(proposedName);
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseFolder(QString message) {
    auto* dialog = new QFileDialog(parentWindow(), message);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    co_return co_await run(dialog);
}

}  // namespace pavlune
