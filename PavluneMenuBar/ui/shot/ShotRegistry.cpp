#include "ui/shot/ShotView.h"

#include <algorithm>

namespace pavlune::shot {

namespace {
std::vector<ShotView>& registry() {
    static std::vector<ShotView> views;
    return views;
}
}  // namespace

ShotRegistrar::ShotRegistrar(std::vector<ShotView> views) {
    for (ShotView& view : views) registry().push_back(std::move(view));
    std::sort(registry().begin(), registry().end(),
              [](const ShotView& a, const ShotView& b) { return a.name < b.name; });
}

const std::vector<ShotView>& shotViews() { return registry(); }

}  // namespace pavlune::shot
