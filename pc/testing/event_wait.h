// How long a test waits for an event (bytes on a line, text on a screen, a
// process's end) before it takes the event never to come. Tests wait for the
// event itself; this bound lies far beyond any wait a loaded machine makes
// (the test command runs at twice the cores in parallel), so a pass never
// depends on it: it only turns a fault that would hold a test for ever into a
// failure.
#pragma once

#include <chrono>

namespace pc::testing {

inline constexpr std::chrono::seconds kEventWaitLimit{120};

}  // namespace pc::testing
