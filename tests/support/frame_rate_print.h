// Lets test failures show a frame rate as its fraction instead of its bytes.
#pragma once

#include <ostream>

#include "machine/frame_rate.h"

namespace machine {
inline void PrintTo(const FrameRate& rate, std::ostream* os) { *os << rate.clock_hz << "/" << rate.divisor << " Hz"; }
}  // namespace machine
