#pragma once

#include "account/DownloaderAccount.h"

namespace pavlune {

class AppModel;

// The application model as the downloader sees it: its sign-in state, account and library.
// Main thread only; `model` must outlive it.
class AppModelDownloaderAccount final : public DownloaderAccount {
    Q_OBJECT
public:
    explicit AppModelDownloaderAccount(AppModel& model, QObject* parent = nullptr);

    bool isSignedIn() const override;
    std::optional<std::string> accountID() const override;
    DocumentLibrary& documentLibrary() override;
    void refreshAccountState() override;

private:
    AppModel& model_;
};

}  // namespace pavlune
