#include "analytics/AnalyticsEvent.h"

#include <array>
#include <utility>

#include "analytics/AnalyticsBuckets.h"
#include "analytics/AnalyticsErrorKind.h"
#include "analytics/AnalyticsText.h"

namespace pavlune {

namespace {

template <typename Enum, std::size_t N>
using RawTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr RawTable<AnalyticsScreen, 18> screenTable = {{
    {AnalyticsScreen::documents, "documents"}, {AnalyticsScreen::viewer, "viewer"},
    {AnalyticsScreen::eulaConsent, "eula_consent"}, {AnalyticsScreen::signIn, "sign_in"},
    {AnalyticsScreen::accountDelete, "account_delete"}, {AnalyticsScreen::panelHome, "panel_home"},
    {AnalyticsScreen::panelSavings, "panel_savings"}, {AnalyticsScreen::panelAccount, "panel_account"},
    {AnalyticsScreen::panelLinks, "panel_links"}, {AnalyticsScreen::panelGuide, "panel_guide"},
    {AnalyticsScreen::panelInfo, "panel_info"}, {AnalyticsScreen::guideMobileApp, "guide_mobile_app"},
    {AnalyticsScreen::guideAppSetup, "guide_app_setup"}, {AnalyticsScreen::guideSignIn, "guide_sign_in"},
    {AnalyticsScreen::guideSample, "guide_sample"}, {AnalyticsScreen::guidePrintCheck, "guide_print_check"},
    {AnalyticsScreen::guideDownload, "guide_download"}, {AnalyticsScreen::guideTerms, "guide_terms"},
}};

constexpr RawTable<AnalyticsErrorContext, 13> contextTable = {{
    {AnalyticsErrorContext::signIn, "sign_in"}, {AnalyticsErrorContext::eulaAgree, "eula_agree"},
    {AnalyticsErrorContext::documentsLoad, "documents_load"}, {AnalyticsErrorContext::viewerPage, "viewer_page"},
    {AnalyticsErrorContext::download, "download"}, {AnalyticsErrorContext::accountDelete, "account_delete"},
    {AnalyticsErrorContext::printUpload, "print_upload"}, {AnalyticsErrorContext::viewerLoad, "viewer_load"},
    {AnalyticsErrorContext::rename, "rename"}, {AnalyticsErrorContext::deleteDocument, "delete"},
    {AnalyticsErrorContext::favoritesLoad, "favorites_load"},
    {AnalyticsErrorContext::accountDetails, "account_details"}, {AnalyticsErrorContext::testPrint, "test_print"},
}};

constexpr RawTable<AnalyticsUserProperty, 3> propertyTable = {{
    {AnalyticsUserProperty::documentCount, "user_doc_count"},
    {AnalyticsUserProperty::locale, "app_locale"},
    {AnalyticsUserProperty::notificationsEnabled, "notifications_enabled"},
}};

constexpr RawTable<AnalyticsOpenFrom, 3> openFromTable = {{
    {AnalyticsOpenFrom::all, "all"},
    {AnalyticsOpenFrom::favoriteRoot, "favorite_root"},
    {AnalyticsOpenFrom::favoriteFolder, "favorite_folder"},
}};

constexpr RawTable<AnalyticsDiscardReason, 4> discardTable = {{
    {AnalyticsDiscardReason::updateRequired, "update_required"},
    {AnalyticsDiscardReason::eulaDeclined, "eula_declined"},
    {AnalyticsDiscardReason::signInCanceled, "sign_in_canceled"},
    {AnalyticsDiscardReason::uploadFailed, "upload_failed"},
}};

template <typename Enum, std::size_t N>
std::string_view lookUp(const RawTable<Enum, N>& table, Enum value) {
    for (const auto& [entry, raw] : table)
        if (entry == value) return raw;
    return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> parse(const RawTable<Enum, N>& table, std::string_view raw) {
    for (const auto& [entry, text] : table)
        if (text == raw) return entry;
    return std::nullopt;
}

std::string truth(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view rawValue(AnalyticsScreen value) { return lookUp(screenTable, value); }
std::string_view rawValue(AnalyticsErrorContext value) { return lookUp(contextTable, value); }
std::string_view rawValue(AnalyticsUserProperty value) { return lookUp(propertyTable, value); }
std::string_view rawValue(AnalyticsOpenFrom value) { return lookUp(openFromTable, value); }
std::string_view rawValue(AnalyticsDiscardReason value) { return lookUp(discardTable, value); }

template <>
std::optional<AnalyticsScreen> fromRawValue(std::string_view raw) { return parse(screenTable, raw); }
template <>
std::optional<AnalyticsErrorContext> fromRawValue(std::string_view raw) { return parse(contextTable, raw); }
template <>
std::optional<AnalyticsUserProperty> fromRawValue(std::string_view raw) { return parse(propertyTable, raw); }
template <>
std::optional<AnalyticsOpenFrom> fromRawValue(std::string_view raw) { return parse(openFromTable, raw); }
template <>
std::optional<AnalyticsDiscardReason> fromRawValue(std::string_view raw) { return parse(discardTable, raw); }

AnalyticsEvent::AnalyticsEvent(std::string name, Parameters parameters)
    : name_(std::move(name)), parameters_(std::move(parameters)) {
    for (auto& [key, value] : parameters_) value = AnalyticsText::limit(value);
}

#define PAVLUNE_STATIC_EVENT(member, ...)                             \
    const AnalyticsEvent& AnalyticsEvent::member() {                  \
        static const AnalyticsEvent event(__VA_ARGS__);               \
        return event;                                                 \
    }

PAVLUNE_STATIC_EVENT(login, "login", {{"method", "apple"}})
PAVLUNE_STATIC_EVENT(logout, "logout", {{"logout_from", "menu"}})
PAVLUNE_STATIC_EVENT(agreeEula, "agree_eula")
PAVLUNE_STATIC_EVENT(deleteAccount, "delete_account")
PAVLUNE_STATIC_EVENT(refreshDocuments, "refresh_documents")
PAVLUNE_STATIC_EVENT(guideComplete, "guide_complete")
PAVLUNE_STATIC_EVENT(updateAvailable, "update_available")
PAVLUNE_STATIC_EVENT(updateRequired, "update_required")
PAVLUNE_STATIC_EVENT(testPrint, "test_print")

#undef PAVLUNE_STATIC_EVENT

AnalyticsEvent AnalyticsEvent::screenView(AnalyticsScreen screen) {
    return {"screen_view", {{"app_screen", std::string(rawValue(screen))}}};
}

AnalyticsEvent AnalyticsEvent::documentsReady(double loadTime, int documentCount) {
    return {"documents_ready",
            {{"load_time", AnalyticsBuckets::loadTime(loadTime)},
             {"doc_count", AnalyticsBuckets::documentCount(documentCount)}}};
}

AnalyticsEvent AnalyticsEvent::changeSetting(std::string_view name, std::string_view value) {
    return {"change_setting", {{"setting_name", std::string(name)}, {"setting_value", std::string(value)}}};
}

AnalyticsEvent AnalyticsEvent::openFavoriteFolder(int depth) {
    return {"open_favorite_folder", {{"folder_depth", AnalyticsBuckets::folderDepth(depth)}}};
}

AnalyticsEvent AnalyticsEvent::openDocument(OpenFrom from, std::optional<int> listPosition,
                                            std::optional<int> pageCount) {
    Parameters parameters = {{"open_from", std::string(rawValue(from))}};
    if (listPosition) parameters["list_position"] = AnalyticsBuckets::listPosition(*listPosition);
    if (pageCount) parameters["doc_pages"] = AnalyticsBuckets::pageCount(*pageCount);
    return {"open_document", std::move(parameters)};
}

AnalyticsEvent AnalyticsEvent::viewerReady(double loadTime, std::string_view contentKind) {
    return {"viewer_ready",
            {{"load_time", AnalyticsBuckets::loadTime(loadTime)}, {"content_kind", std::string(contentKind)}}};
}

AnalyticsEvent AnalyticsEvent::viewerClose(int pageCount, int pagesViewed, double viewTime) {
    return {"viewer_close",
            {{"doc_pages", AnalyticsBuckets::pageCount(pageCount)},
             {"pages_viewed", AnalyticsBuckets::pageCount(pagesViewed)},
             {"viewed_all", truth(pageCount > 0 && pagesViewed >= pageCount)},
             {"view_time", AnalyticsBuckets::viewTime(viewTime)}}};
}

AnalyticsEvent AnalyticsEvent::downloadPDF(int pageCount) {
    return {"download_pdf", {{"doc_pages", AnalyticsBuckets::pageCount(pageCount)}}};
}

AnalyticsEvent AnalyticsEvent::printSent(int pageCount, double uploadTime, double totalTime, bool isTest) {
    return {"print_sent",
            {{"doc_pages", AnalyticsBuckets::pageCount(pageCount)},
             {"upload_time", AnalyticsBuckets::loadTime(uploadTime)},
             {"total_time", AnalyticsBuckets::loadTime(totalTime)},
             {"is_test", truth(isTest)}}};
}

AnalyticsEvent AnalyticsEvent::firstPrint(double sinceInstall) {
    return {"first_print", {{"since_install", AnalyticsBuckets::sinceInstall(sinceInstall)}}};
}

AnalyticsEvent AnalyticsEvent::guideClose(std::string_view step) {
    return {"guide_close", {{"guide_step", std::string(step)}}};
}

AnalyticsEvent AnalyticsEvent::printDiscarded(DiscardReason reason) {
    return {"print_discarded", {{"discard_reason", std::string(rawValue(reason))}}};
}

AnalyticsEvent AnalyticsEvent::appError(AnalyticsErrorContext context, const std::exception& error, bool isOnline) {
    const AnalyticsErrorKind::Classification classification = AnalyticsErrorKind::classify(error, isOnline);
    Parameters parameters = {{"error_context", std::string(rawValue(context))},
                             {"is_online", truth(isOnline)},
                             {"error_kind", classification.kind}};
    if (classification.status) parameters["error_status"] = std::to_string(*classification.status);
    if (classification.name) parameters["error_name"] = *classification.name;
    return {"app_error", std::move(parameters)};
}

}  // namespace pavlune
