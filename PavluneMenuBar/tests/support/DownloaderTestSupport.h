#pragma once

// The downloader model on the real document library over a scripted service, with a test
// account, recorded analytics, scripted alerts and file choices, and a recording workspace.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "FileChooser.h"
#include "RecordingWorkspace.h"
#include "ScopedVariable.h"
#include "ScriptedAlertPresenter.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "RecordingAnalyticsSink.h"
#include "downloader/DocumentDownloaderModel.h"
#include "library/DocumentLibraryTestSupport.h"

namespace menubartest {

class TestAccount final : public pavlune::DownloaderAccount {
public:
    explicit TestAccount(pavlune::DocumentLibrary& library) : library_(library) {}
    bool isSignedIn() const override { return id_.has_value(); }
    std::optional<std::string> accountID() const override { return id_; }
    pavlune::DocumentLibrary& documentLibrary() override { return library_; }
    void refreshAccountState() override {
        ++refreshes;
        if (signOutOnRefresh) setAccountID(std::nullopt);
    }
    void setAccountID(std::optional<std::string> id) {
        id_ = std::move(id);
        emit accountIDChanged();
    }

    int refreshes = 0;
    bool signOutOnRefresh = false;

private:
    pavlune::DocumentLibrary& library_;
    std::optional<std::string> id_ = "account-a";
};

// Answers from a script, in order; nothing (a cancel) once it is used up.
class ScriptedFileChooser final : public pavlune::FileChooser {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QString title, QString proposedName,
                                                       QString) override {
        asked.push_back(title + " | " + proposedName);
        co_return next();
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString message) override {
        asked.push_back(message);
        co_return next();
    }
    std::deque<std::optional<QString>> answers;
    std::vector<QString> asked;

private:
    std::optional<QString> next() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class DownloaderTestBase : public testing_support::DocumentLibraryTestBase {
protected:
    DownloaderTestBase() {
        analytics.setSink(sink);
        account = std::make_unique<TestAccount>(*library);
        model = std::make_unique<pavlune::DocumentDownloaderModel>(*account, analytics, alerts, workspace, files);
    }

    // Names of the events logged so far, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& call : sink->calls()) {
            if (call.kind == pavlune::RecordingAnalyticsSink::Call::Kind::event) names.push_back(call.name);
        }
        return names;
    }
    int eventCount(const std::string& name) const {
        int n = 0;
        for (const auto& e : events()) n += e == name ? 1 : 0;
        return n;
    }
    std::vector<std::string> ids(const std::vector<pavlune::DocumentSummary>& documents) const {
        std::vector<std::string> result;
        for (const auto& d : documents) result.push_back(d.id);
        return result;
    }
    pavlune::DocumentSummary listed(const std::string& id) const { return *model->summary(id); }

    void load() { testing_support::runTask(model->reload()); }

    // Texts are checked in the source language.
    ScopedVariable language{"LANGUAGE", "ja"};
    std::shared_ptr<pavlune::RecordingAnalyticsSink> sink = std::make_shared<pavlune::RecordingAnalyticsSink>();
    pavlune::AppAnalytics analytics;
    pavlune::ScriptedAlertPresenter alerts;
    pavlune::RecordingWorkspace workspace;
    ScriptedFileChooser files;
    std::unique_ptr<TestAccount> account;
    std::unique_ptr<pavlune::DocumentDownloaderModel> model;
};

}  // namespace menubartest
