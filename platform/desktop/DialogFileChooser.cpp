#include "DialogFileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QCoro/QCoroSignal>

#include <memory>

namespace pavlune {

namespace {

QCoro::Task<std::optional<QString>> run(std::unique_ptr<QFileDialog> dialog) {
    QPointer<QFileDialog> guard(dialog.get());
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    if (result != QDialog::Accepted || guard.isNull()) co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) co_return std::nullopt;
    co_return chosen.front();
}

}  // namespace

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseSaveFile(QString title, QString proposedName,
                                                                      QString mimeType) {
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setMimeTypeFilters({mimeType});
    dialog->setDirectory(QDir::home());
    dialog->selectFile(proposedName);
    co_return co_await run(std::move(dialog));
}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseFolder(QString message) {
    auto dialog = std::make_unique<QFileDialog>(nullptr, message);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    co_return co_await run(std::move(dialog));
}

}  // namespace pavlune
