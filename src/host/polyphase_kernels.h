// What the polyphase filter shares with its vector kernels. Owns nothing; the kernels live in
// polyphase_simd.cpp. Called by: polyphase.cpp only.
#pragma once

#include "host/polyphase.h"

namespace audio::polyphase_kernels {

using Kernel = size_t (*)(const PolyphaseTable& table, PolyphaseCursor& cursor, const float* left,
                          const float* right, size_t frames, int16_t* out);

// The vector kernel for rows with or without interpolation, or null for the reference loop
// (asked for, or the host lacks the instructions).
Kernel kernel_for(PolyphaseKernel kernel, bool interpolated);

}  // namespace audio::polyphase_kernels
