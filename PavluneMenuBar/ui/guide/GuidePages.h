#pragma once

#include <QUrl>

#include "guide/SetupGuideStep.h"

class QObject;
class QPushButton;
class QWidget;

namespace pavlune {

class AnalyticsChoice;
class AppModel;

// What a guide page reads of the view that shows it, and asks of it.
class GuidePageHost {
public:
    virtual ~GuidePageHost() = default;

    // The object whose life bounds the pages' connections.
    virtual QObject* receiver() = 0;
    virtual AppModel& model() const = 0;
    virtual SetupGuideStep step() const = 0;
    virtual bool troubleshooting() const = 0;
    virtual bool agreed() const = 0;
    virtual AnalyticsChoice& analyticsChoice() const = 0;

    virtual void goTo(SetupGuideStep step) = 0;
    virtual void setTroubleshooting(bool on) = 0;
    virtual void setAgreed(bool agreed) = 0;
    virtual void signIn() = 0;
    virtual void openSample() = 0;
    virtual void mailSupport() = 0;
    // A web page; one that does not open is told in the window.
    virtual void openLink(const QUrl& url) = 0;
    virtual void showAgreement() = 0;
};

// The page of the view's current step (and, on printResult, of its troubleshooting pane): its
// items one under the other, 14 px apart. `defaultButton` is the page's own default button, on
// the pages that carry one, else null.
QWidget* makeGuidePage(GuidePageHost& view, QPushButton*& defaultButton);

}  // namespace pavlune
