// Where each URL of a launch goes, decided on its raw text.
#include <gtest/gtest.h>

#include <string>

#include "app/UrlRouter.h"

using namespace pavlune;

namespace {

struct RouteCase {
    std::string url;
    UrlRoute route;
};

class UrlRouterTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(UrlRouterTest, RoutesOnTheRawText) { EXPECT_EQ(routeURL(GetParam().url), GetParam().route) << GetParam().url; }

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRouterTest,
    ::testing::Values(
        RouteCase{"pavlune-printer://downloader", UrlRoute::downloader},
        RouteCase{"pavlune-printer://downloader/", UrlRoute::downloader},
        RouteCase{"pavlune-printer://downloader?x=1#y", UrlRoute::downloader},
        RouteCase{"pavlune-printer://user@downloader:80/path", UrlRoute::downloader},
        // The scheme is compared exactly: another letter case is another scheme.
        RouteCase{"PAVLUNE-PRINTER://downloader", UrlRoute::ignore},
        RouteCase{"Pavlune-printer://downloader", UrlRoute::ignore},
        RouteCase{"pavlune-printerx://downloader", UrlRoute::ignore},
        // The host too: any other host, or none, opens home.
        RouteCase{"pavlune-printer://Downloader", UrlRoute::home},
        RouteCase{"pavlune-printer://downloaders", UrlRoute::home},
        RouteCase{"pavlune-printer://settings", UrlRoute::home},
        RouteCase{"pavlune-printer:downloader", UrlRoute::home},
        RouteCase{"pavlune-printer:", UrlRoute::home},
        RouteCase{"pavlune-printer://", UrlRoute::home},
        RouteCase{"pavlune-printer:///downloader", UrlRoute::home},
        RouteCase{"pavlune://login/apple/callback?code=c&state=s", UrlRoute::signIn},
        // The sign-in's callback in any letter case: the sign-in reads it so.
        RouteCase{"PAVLUNE://login", UrlRoute::signIn},
        RouteCase{"Pavlune:x", UrlRoute::signIn},
        RouteCase{"pavlunex://login", UrlRoute::ignore},
        RouteCase{"https://downloader", UrlRoute::ignore},
        RouteCase{"downloader", UrlRoute::ignore},
        RouteCase{"", UrlRoute::ignore},
        RouteCase{":downloader", UrlRoute::ignore},
        RouteCase{"pavlune-printer://downloader x", UrlRoute::ignore},
        RouteCase{"pavlune-printer://down\nloader", UrlRoute::ignore}));

}  // namespace
