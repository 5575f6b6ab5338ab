// The file chooser's dialogs: our title, and Qt's own texts in the interface language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <memory>

#include "DialogFileChooser.h"
#include "QtTranslations.h"
#include "RunTask.h"

using namespace pavlune;

namespace {

// The application's top-level widgets include hidden ones, so visibility is checked as well.
// Returns null when no file dialog is showing.
QFileDialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Sorted because the order of the buttons in the box depends on the platform's layout; expected
// lists have to be in sorted order too.
QStringList buttonTexts(QFileDialog& dialog) {
    QStringList texts;
    for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons()) texts << button->text();
    texts.sort();
    return texts;
}

}  // namespace

// Deleting the translator takes it out of the application again.
TEST(DialogFileChooser, SaveDialogShowsQtsTextsInJapanese) {
    const std::unique_ptr<QTranslator> translator(installQtTranslations(AppLanguage::japanese));
    ASSERT_NE(translator, nullptr) << "Qt's Japanese catalog is not installed";
    DialogFileChooser chooser([] { return nullptr; });
    QStringList buttons;
    QString title;
    QString nameLabel;
    // Armed before runTask, which does not return until the dialog has ended; the timer fires once
    // the event loop is running. The texts are copied into the locals, so they can be compared
    // after the dialog has closed.
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        buttons = buttonTexts(*dialog);
        nameLabel = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
        // Ends the dialog as a user's cancel would. Without it the task would go on waiting, and
        // the result checked below is nullopt because of it.
        dialog->reject();
    });
    const auto chosen = testing_support::runTask(
        chooser.chooseSaveFile(QStringLiteral("ログを書き出す"), QStringLiteral("logs.zip"), QStringLiteral("application/zip")));
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(title, QStringLiteral("ログを書き出す"));
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("キャンセル"), QStringLiteral("保存(&S)")}));
    EXPECT_EQ(nameLabel, QStringLiteral("ファイル名(&N):"));
}

// English is Qt's own language: nothing to install.
TEST(DialogFileChooser, EnglishNeedsNoCatalog) { EXPECT_EQ(installQtTranslations(AppLanguage::english), nullptr); }
