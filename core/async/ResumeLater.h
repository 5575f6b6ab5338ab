#pragma once

#include <coroutine>

namespace pavlune {

// Resumes a suspended coroutine from the main thread's event loop, after the events already
// queued. Every wake-up of the primitives here goes through it, so a wake-up never runs the
// woken coroutine inside the call that woke it (release, cancel, a timer's signal), and wake-ups
// given in one order run in that order. Needs a QCoreApplication.
void resumeLater(std::coroutine_handle<> coroutine);

}  // namespace pavlune
