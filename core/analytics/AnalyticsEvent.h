#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune {

enum class AnalyticsScreen {
    documents, viewer, eulaConsent, signIn, accountDelete, panelHome, panelSavings, panelAccount, panelLinks,
    panelGuide, panelInfo, guideMobileApp, guideAppSetup, guideSignIn, guideSample, guidePrintCheck,
    guideDownload, guideTerms,
};

// `deleteDocument` is sent as "delete", a reserved word here.
enum class AnalyticsErrorContext {
    signIn, eulaAgree, documentsLoad, viewerPage, download, accountDelete, printUpload, viewerLoad, rename,
    deleteDocument, favoritesLoad, accountDetails, testPrint,
};

enum class AnalyticsUserProperty { documentCount, locale, notificationsEnabled };

enum class AnalyticsOpenFrom { all, favoriteRoot, favoriteFolder };

enum class AnalyticsDiscardReason { updateRequired, eulaDeclined, signInCanceled, uploadFailed };

// The texts sent for each value; any other text gives no value.
std::string_view rawValue(AnalyticsScreen value);
std::string_view rawValue(AnalyticsErrorContext value);
std::string_view rawValue(AnalyticsUserProperty value);
std::string_view rawValue(AnalyticsOpenFrom value);
std::string_view rawValue(AnalyticsDiscardReason value);
template <typename Enum>
std::optional<Enum> fromRawValue(std::string_view raw);
template <> std::optional<AnalyticsScreen> fromRawValue(std::string_view raw);
template <> std::optional<AnalyticsErrorContext> fromRawValue(std::string_view raw);
template <> std::optional<AnalyticsUserProperty> fromRawValue(std::string_view raw);
template <> std::optional<AnalyticsOpenFrom> fromRawValue(std::string_view raw);
template <> std::optional<AnalyticsDiscardReason> fromRawValue(std::string_view raw);

// One named usage event. Every parameter value is cleaned and cut on construction.
class AnalyticsEvent {
public:
    using Parameters = std::map<std::string, std::string>;
    using OpenFrom = AnalyticsOpenFrom;
    using DiscardReason = AnalyticsDiscardReason;

    AnalyticsEvent(std::string name, Parameters parameters = {});

    const std::string& name() const noexcept { return name_; }
    const Parameters& parameters() const noexcept { return parameters_; }
    bool operator==(const AnalyticsEvent&) const = default;

    static const AnalyticsEvent& login();
    static const AnalyticsEvent& logout();
    static const AnalyticsEvent& agreeEula();
    static const AnalyticsEvent& deleteAccount();
    static const AnalyticsEvent& refreshDocuments();
    static const AnalyticsEvent& guideComplete();
    static const AnalyticsEvent& updateAvailable();
    static const AnalyticsEvent& updateRequired();
    static const AnalyticsEvent& testPrint();

    static AnalyticsEvent screenView(AnalyticsScreen screen);
    static AnalyticsEvent documentsReady(double loadTime, int documentCount);
    static AnalyticsEvent changeSetting(std::string_view name, std::string_view value);
    static AnalyticsEvent openFavoriteFolder(int depth);
    static AnalyticsEvent openDocument(OpenFrom from, std::optional<int> listPosition, std::optional<int> pageCount);
    static AnalyticsEvent viewerReady(double loadTime, std::string_view contentKind);
    static AnalyticsEvent viewerClose(int pageCount, int pagesViewed, double viewTime);
    static AnalyticsEvent downloadPDF(int pageCount);
    static AnalyticsEvent printSent(int pageCount, double uploadTime, double totalTime, bool isTest);
    static AnalyticsEvent firstPrint(double sinceInstall);
    static AnalyticsEvent guideClose(std::string_view step);
    static AnalyticsEvent printDiscarded(DiscardReason reason);
    static AnalyticsEvent appError(AnalyticsErrorContext context, const std::exception& error, bool isOnline);

private:
    std::string name_;
    Parameters parameters_;
};

}  // namespace pavlune
