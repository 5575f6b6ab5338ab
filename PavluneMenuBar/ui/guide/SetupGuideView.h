#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

#include "guide/SetupGuideStep.h"
#include "ui/guide/GuidePages.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QWindow;

namespace pavlune {

class AnalyticsChoice;
class AppModel;
class LinkOpener;

// The content of the setup-guide window: the step list, the heading, the page of the current
// step and the button row. It keeps the step, the troubleshooting pane, the agreement checkbox
// and the usage-data choice; everything else it reads from and hands to the application model.
class SetupGuideView final : public QWidget, public GuidePageHost {
    Q_OBJECT
public:
    using Step = SetupGuideStep;

    // `close` closes the hosting window; `showAgreement` opens the licence-agreement window.
    SetupGuideView(AppModel& model, Step initialStep, std::function<void()> close, std::function<void()> showAgreement,
                   QWidget* parent = nullptr);
    ~SetupGuideView() override;

    QObject* receiver() override { return this; }
    AppModel& model() const override { return model_; }
    Step step() const override { return step_; }
    bool troubleshooting() const override { return troubleshooting_; }
    bool agreed() const override { return agreed_; }
    AnalyticsChoice& analyticsChoice() const override { return *analyticsChoice_; }
    QString heading() const;
    QString subheading() const;

    // What the pages change. Every step change also closes the troubleshooting pane.
    void goTo(Step step) override;
    void setTroubleshooting(bool on) override;
    void setAgreed(bool agreed) override;

    // The button row.
    void back();
    void next();
    void finish();
    // The sign-in of the step macSignIn, anchored on the guide's window.
    void signIn() override;
    // Writes the sample, opens it in the text editor and moves on to printResult.
    void openSample() override;
    void mailSupport() override;
    void openLink(const QUrl& url) override;
    void showAgreement() override;
    // Where the guide's links are opened; one that fails is shown above the buttons.
    LinkOpener& links() const { return *links_; }

    // Where the sample is written; the user's own runtime folder unless a test says otherwise.
    void setSampleFolder(std::filesystem::path folder) { sampleFolder_ = std::move(folder); }

    // For tests and the screenshot tool.
    QPushButton* skipButton() const { return skip_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* forwardButton() const { return forward_; }
    QWidget* page() const;
    const std::vector<QLabel*>& stepRows() const { return rows_; }
    bool isFinishing() const { return finishing_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setStep(Step step);
    void logStep();
    void refreshFrame();
    void rebuildPage();
    void fitPictures();
    void modelStateChanged();
    QCoro::Task<> runFinish();
    QCoro::Task<> runSignIn(QWindow* anchor);
    QCoro::Task<> showSampleFailure(QString informativeText);

    AppModel& model_;
    std::function<void()> close_;
    std::function<void()> showAgreement_;
    Step step_;
    bool troubleshooting_ = false;
    bool agreed_ = false;
    AnalyticsChoice* analyticsChoice_;
    LinkOpener* links_;
    std::filesystem::path sampleFolder_;
    bool finishing_ = false;
    // The model's state the current page was built for.
    bool pageSignedIn_ = false;
    bool pageTermsAccepted_ = false;

    std::vector<QLabel*> rows_;
    QLabel* heading_ = nullptr;
    QLabel* subheading_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* forward_ = nullptr;
    QPointer<QPushButton> pageDefault_;
};

}  // namespace pavlune
