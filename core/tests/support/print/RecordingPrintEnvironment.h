#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Gate.h"
#include "api/APIError.h"
#include "print/PrintJobEnvironment.h"

namespace testing_support {

// An environment that answers as told and keeps every call, in order, as a line:
// "activity=<text>" ("activity=none"), "isUpdateRequired", "showUpdateRequired",
// "hasAnyEulaAgreement", "isSetupGuideInProgress", "askEula", "signInForPrint",
// "ensureTermsAcceptedForAccount", "handleAuthError:<reauth|other>",
// "recordUploaded:<id>:<pages>:<created>", "markPrintSucceeded", "notify:<title>|<body>".
class RecordingPrintEnvironment : public pavlune::PrintJobEnvironment {
public:
    std::optional<std::string> activity() const override { return activity_; }
    void setActivity(std::optional<std::string> text) override {
        activity_ = text;
        record("activity=" + text.value_or("none"));
    }
    bool isUpdateRequired() const override {
        record("isUpdateRequired");
        return updateRequired;
    }
    void showUpdateRequired() override { record("showUpdateRequired"); }
    bool hasAnyEulaAgreement() const override {
        record("hasAnyEulaAgreement");
        return anyEulaAgreement;
    }
    bool isSetupGuideInProgress() const override {
        record("isSetupGuideInProgress");
        return setupGuideInProgress;
    }
    QCoro::Task<bool> askEulaAgreementBeforeSignIn() override {
        record("askEula");
        if (prompt) co_await prompt->wait();
        co_return agreesBeforeSignIn;
    }
    QCoro::Task<bool> signInForPrint() override {
        record("signInForPrint");
        if (prompt) co_await prompt->wait();
        co_return signIn ? signIn() : false;
    }
    QCoro::Task<bool> ensureTermsAcceptedForAccount() override {
        record("ensureTermsAcceptedForAccount");
        if (prompt) co_await prompt->wait();
        if (!termsAnswers.empty()) {
            const bool answer = termsAnswers.front();
            termsAnswers.pop_front();
            co_return answer;
        }
        co_return termsAcceptedForAccount;
    }
    void handleAuthError(std::exception_ptr error) override {
        std::string kind = "other";
        try {
            std::rethrow_exception(error);
        } catch (const pavlune::APIError& e) {
            if (e.kind() == pavlune::APIError::Kind::reauthenticationRequired) kind = "reauth";
        } catch (...) {
        }
        record("handleAuthError:" + kind);
    }
    void recordUploaded(std::int64_t documentID, int pageCount, std::int64_t createdTime) override {
        record("recordUploaded:" + std::to_string(documentID) + ":" + std::to_string(pageCount) + ":" +
                        std::to_string(createdTime));
    }
    void markPrintSucceeded() override { record("markPrintSucceeded"); }
    void notify(std::string title, std::string body) override { record("notify:" + title + "|" + body); }

    // Keeps the call's line; throws when it begins with `throwOn`.
    void record(const std::string& line) const {
        calls.push_back(line);
        if (!throwOn.empty() && line.rfind(throwOn, 0) == 0) throw std::runtime_error("environment broke at " + line);
    }

    // The calls whose line begins with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls)
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }

    bool updateRequired = false;
    bool anyEulaAgreement = true;
    bool setupGuideInProgress = false;
    bool agreesBeforeSignIn = true;
    bool termsAcceptedForAccount = true;
    // Answers of the account check in turn, before termsAcceptedForAccount.
    std::deque<bool> termsAnswers;
    // Runs the sign-in: true when signed in afterwards. None declines.
    std::function<bool()> signIn;
    // A call whose line begins with this throws std::runtime_error (after it is kept).
    std::string throwOn;
    // Set: every prompt stays open until this gate opens.
    Gate* prompt = nullptr;

    mutable std::vector<std::string> calls;

private:
    std::optional<std::string> activity_;
};

}  // namespace testing_support
