#pragma once

// The setup guide's seven steps and the rules of its frame (headings, the button row), apart
// from any widget so that they can be checked as tables.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/AnalyticsEvent.h"

namespace pavlune {

enum class SetupGuideStep { mobileApp, mobileGuide, macSignIn, firstPrint, printResult, documentDownload, agreement };

namespace setup_guide {

inline constexpr std::array<SetupGuideStep, 7> allSteps = {
    SetupGuideStep::mobileApp,   SetupGuideStep::mobileGuide,      SetupGuideStep::macSignIn, SetupGuideStep::firstPrint,
    SetupGuideStep::printResult, SetupGuideStep::documentDownload, SetupGuideStep::agreement,
};

int rawValue(SetupGuideStep step);
// 0 to 6; anything else is no step.
std::optional<SetupGuideStep> stepFromRaw(int raw);
std::optional<SetupGuideStep> stepBefore(SetupGuideStep step);
std::optional<SetupGuideStep> stepAfter(SetupGuideStep step);

// The lookup key of the step list's row text.
std::string_view labelKey(SetupGuideStep step);
AnalyticsScreen analyticsScreen(SetupGuideStep step);
// The screen's name without its "guide_" prefix, as the guide's close event reports it.
std::string analyticsStep(SetupGuideStep step);

// The lookup keys of the two texts above the page; on printResult they follow the pane.
std::string_view headingKey(SetupGuideStep step, bool troubleshooting);
std::string_view subheadingKey(SetupGuideStep step, bool troubleshooting);

// The button row of a step. The steps whose pages carry their own forward button have none here.
struct Footer {
    bool showsSkip = true;
    bool backEnabled = true;
    bool hasForward = true;
    std::string_view forwardKey;
    bool forwardEnabled = true;
};
Footer footer(SetupGuideStep step, bool signedIn, bool termsAccepted, bool agreed);

}  // namespace setup_guide
}  // namespace pavlune
