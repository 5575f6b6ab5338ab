#pragma once

#include "app/LoadState.h"
#include "documents/StorageDisplayState.h"

namespace pavlune {

// The user's cloud storage as the control panel shows it.
using StorageState = LoadState<StorageDisplayState>;

}  // namespace pavlune
