#pragma once

#include <memory>

#include "Json.h"
#include "panel/SavingsSource.h"

namespace pavlune::shot {

// The savings state of a fixture (keys in SavingsShots.cpp).
std::shared_ptr<SavingsState> savingsState(const Json& root);

}  // namespace pavlune::shot
