#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "APIError.h"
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
        calls.push_back("activity=" + text.value_or("none"));
    }
    bool isUpdateRequired() const override {
        calls.push_back("isUpdateRequired");
        return updateRequired;
    }
    void showUpdateRequired() override { calls.push_back("showUpdateRequired"); }
    bool hasAnyEulaAgreement() const override {
        calls.push_back("hasAnyEulaAgreement");
        return anyEulaAgreement;
    }
    bool isSetupGuideInProgress() const override {
        calls.push_back("isSetupGuideInProgress");
        return setupGuideInProgress;
    }
    bool askEulaAgreementBeforeSignIn() override {
        calls.push_back("askEula");
        return agreesBeforeSignIn;
    }
    QCoro::Task<bool> signInForPrint() override {
        calls.push_back("signInForPrint");
        co_return signIn ? signIn() : false;
    }
    QCoro::Task<bool> ensureTermsAcceptedForAccount() override {
        calls.push_back("ensureTermsAcceptedForAccount");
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
        calls.push_back("handleAuthError:" + kind);
    }
    void recordUploaded(std::int64_t documentID, int pageCount, std::int64_t createdTime) override {
        calls.push_back("recordUploaded:" + std::to_string(documentID) + ":" + std::to_string(pageCount) + ":" +
                        std::to_string(createdTime));
    }
    void markPrintSucceeded() override { calls.push_back("markPrintSucceeded"); }
    void notify(std::string title, std::string body) override { calls.push_back("notify:" + title + "|" + body); }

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

    mutable std::vector<std::string> calls;

private:
    std::optional<std::string> activity_;
};

}  // namespace testing_support
