#pragma once
// The short line pauses of the serial links: the pause before each frame and the RS-485
// turnaround hold, one to a few dozen milliseconds.

#include <cstdint>

namespace tarvo {

// The monotonic clock of the line pauses, in nanoseconds.
std::int64_t LineClockNs();

// Waits until LineClockNs() reaches deadlineNs, as DelayApply waits; a deadline already passed
// returns at once.
void DelayUntil(std::int64_t deadlineNs);

// Waits ms milliseconds, never returning early: sleeps on the monotonic high-resolution clock
// until shortly before the deadline, then spins the rest, so the pause keeps its length without
// holding a core for all of it. ms <= 0 returns at once.
void DelayApply(int ms);

}  // namespace tarvo
