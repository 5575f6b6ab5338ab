#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

namespace pavlune {

// What the print pipeline needs of the application: its state and the user's decisions. A
// main-thread object; the pipeline touches it only from the main thread.
class PrintJobEnvironment {
public:
    virtual ~PrintJobEnvironment() = default;

    // The pipeline's status line; none means idle.
    virtual std::optional<std::string> activity() const = 0;
    virtual void setActivity(std::optional<std::string> text) = 0;

    // True when this version may no longer send documents. Read once per job, first.
    virtual bool isUpdateRequired() const = 0;
    // Shows where to get the required update; returns at once.
    virtual void showUpdateRequired() = 0;

    // Any acceptance of the licence agreement recorded here, for any account or pending.
    virtual bool hasAnyEulaAgreement() const = 0;
    // While the first-run setup guide is open the pipeline asks for no agreement.
    virtual bool isSetupGuideInProgress() const = 0;
    // Asks for the agreement before signing in and records an acceptance; true when the user
    // agreed. The window is awaited, never run in a loop of its own.
    virtual QCoro::Task<bool> askEulaAgreementBeforeSignIn() = 0;

    // Asks the user to sign in to send the print; true when signed in afterwards. Reports its own
    // errors.
    virtual QCoro::Task<bool> signInForPrint() = 0;
    // True when the signed-in account has accepted the current agreement, asking when needed.
    virtual QCoro::Task<bool> ensureTermsAcceptedForAccount() = 0;

    // Every failed job's error and the expired-sign-in error of an interrupted upload; the
    // environment refreshes its account state on a re-authentication error and ignores the rest.
    virtual void handleAuthError(std::exception_ptr error) = 0;

    // One uploaded document for the page-count and savings statistics; `createdTime` in whole
    // seconds since 1970.
    virtual void recordUploaded(std::int64_t documentID, int pageCount, std::int64_t createdTime) = 0;
    // A print reached the document service.
    virtual void markPrintSucceeded() = 0;
    virtual void notify(std::string title, std::string body) = 0;
};

}  // namespace pavlune
