#include "ui/downloader/DocumentDownloaderRules.h"

#include "Localization.h"

namespace pavlune {

DocumentsContent documentsContent(bool signedIn, bool hasLoadError, bool documentsEmpty, bool loading) {
    if (!signedIn) return DocumentsContent::signInPrompt;
    if (hasLoadError && documentsEmpty) return DocumentsContent::retryPrompt;
    if (loading && documentsEmpty) return DocumentsContent::firstLoad;
    return DocumentsContent::grid;
}

FooterStatus footerStatus(const std::optional<std::string>& operation, bool loading, bool favoritesLoading,
                          DocumentDownloaderModel::Tab tab, const std::string& statusText) {
    if (operation) return {true, *operation};
    if (loading || favoritesLoading) {
        return {true, tab == DocumentDownloaderModel::Tab::favorites ? L("お気に入りを更新中...") : L("一覧を更新中...")};
    }
    return {false, statusText};
}

bool footerShowsActions(DocumentDownloaderModel::Tab tab, std::size_t selectionCount) {
    return tab == DocumentDownloaderModel::Tab::documents && selectionCount >= 2;
}

bool refreshEnabled(bool loading, bool favoritesLoading, bool signedIn) {
    return !loading && !favoritesLoading && signedIn;
}

}  // namespace pavlune
