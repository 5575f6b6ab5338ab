#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>

#include <QCoro/QCoroTask>

#include "app/AgreementAnswer.h"
#include "app/EulaDocument.h"

#include <QDialog>
class QLabel;
class QPlainTextEdit;

namespace pavlune {

class AlertPresenter;
class AppAnalytics;
class Workspace;

// The licence agreement on screen: a reading window made once and kept for the run, and an
// agreement dialog made anew for each question, application-modal and awaited.
class EulaWindow final {
public:
    EulaWindow(Workspace& workspace, std::shared_ptr<AlertPresenter> alerts, AppAnalytics& analytics,
               std::filesystem::path folder = EulaDocument::folder());
    ~EulaWindow();
    EulaWindow(const EulaWindow&) = delete;
    EulaWindow& operator=(const EulaWindow&) = delete;

    // Opens or refreshes the reading window; without a readable file, the alert instead.
    void show();
    // The agreement question. Without a readable file: the alert, then declined with no share
    // (no checkbox was shown).
    QCoro::Task<AgreementAnswer> askAgreement(bool asksAnalytics);

    // For tests: the reading window once shown, and the dialog while a question is open.
    QWidget* readingWindow() const { return reading_; }
    QDialog* agreementDialog() const { return dialog_; }

private:
    QCoro::Task<> showMissingAlert();

    Workspace& workspace_;
    std::shared_ptr<AlertPresenter> alerts_;
    AppAnalytics& analytics_;
    std::filesystem::path folder_;
    QPointer<QWidget> reading_;
    QPointer<QLabel> readingTitle_;
    QPointer<QPlainTextEdit> readingText_;
    QPointer<QDialog> dialog_;
};

}  // namespace pavlune
