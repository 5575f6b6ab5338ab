#pragma once

// The views pavlune-ui-shot can draw. Each view file registers its views with a ShotRegistrar at
// namespace scope; the tool lists, picks and draws them by name.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QSize>

#include "Json.h"

class QWidget;

namespace pavlune {
class ScriptedAlertPresenter;
class RecordingWorkspace;
}  // namespace pavlune

namespace pavlune::shot {

struct ShotContext {
    const Json& fixture;  // the fixture file's object; an empty object without one
    std::string language;
    bool dark = false;
    // Where the view's alerts and opened places go: an alert gets its default answer, and both are
    // listed in the text dump ("alert", "opened"). They outlive what the view keeps.
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingWorkspace> workspace;
    // State the view shows (models, scripted services), released after its shot.
    std::vector<std::shared_ptr<void>> keep;
    // When set, the shot is taken once this holds (or after 10 s, which fails the shot).
    std::function<bool()> settled;
};

struct ShotView {
    std::string name;
    // Height 0: as high as the content needs at that width. Width 0: the widget's own size.
    // Otherwise the window's fixed size.
    QSize size;
    // The widget to draw, owned by the caller. May throw std::exception for a bad fixture.
    std::function<QWidget*(ShotContext&)> make;
};

// Every registered view, in name order.
const std::vector<ShotView>& shotViews();

struct ShotRegistrar {
    explicit ShotRegistrar(std::vector<ShotView> views);
};

}  // namespace pavlune::shot
