#include "account/AppModelDownloaderAccount.h"

#include "app/AppModel.h"

namespace pavlune {

AppModelDownloaderAccount::AppModelDownloaderAccount(AppModel& model, QObject* parent)
    : DownloaderAccount(parent), model_(model) {
    connect(&model_, &AppModel::accountIDChanged, this, &DownloaderAccount::accountIDChanged);
}

bool AppModelDownloaderAccount::isSignedIn() const { return model_.isSignedIn(); }

std::optional<std::string> AppModelDownloaderAccount::accountID() const { return model_.accountID(); }

DocumentLibrary& AppModelDownloaderAccount::documentLibrary() { return model_.documentLibrary(); }

void AppModelDownloaderAccount::refreshAccountState() { model_.refreshAccountState(); }

}  // namespace pavlune
