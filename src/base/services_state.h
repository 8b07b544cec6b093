// The system services' state: the file handle table, the memory block book and the environment
// fallbacks of one system.
// Owns: the records; services.cpp keeps them. Called by: the services and the system that holds them.
#pragma once

#include <cstdint>

#include "base/system.h"

inline constexpr int FILE_HANDLES = 64;
inline constexpr uint32_t SPARE_RESERVATIONS = 256;
// Address space is taken from the host this many block reservations at a time, so that a new
// system's first blocks cost one system call each instead of two, and its end one per batch.
inline constexpr uint32_t RESERVATION_BATCH = 64;
inline constexpr uint32_t MAX_RESERVATION_BATCHES = 256;  // past these, one reservation at a time
inline constexpr int ENV_FALLBACKS = 4;
inline constexpr uint32_t ENV_FALLBACK_TEXT = 64;
inline constexpr uint64_t MEM_DEFAULT_BUDGET_BYTES = 56ull << 20;

struct OpenFile {
  bool open = false;
  int fd = -1;                    // host file, or -1 for a memory file
  const uint8_t* data = nullptr;  // memory file
  uint32_t size = 0;
  int64_t position = 0;
};

struct BlockBook {
  uint32_t blocks_in_use = 0;
  uint64_t bytes_committed = 0;  // whole pages of every block, headers included
  uint64_t budget = MEM_DEFAULT_BUDGET_BYTES;
  uint32_t failure_countdown = 0;
  void* spare[SPARE_RESERVATIONS] = {};  // freed blocks' address space, first page usable
  uint32_t spare_count = 0;
  void* batches[MAX_RESERVATION_BATCHES] = {};  // every batch taken, for the end
  uint32_t batch_count = 0;
  uint8_t* fresh = nullptr;  // the next reservation of the last batch never handed out
  uint32_t fresh_left = 0;
};

// Values a host program supplies for variables the user did not set (the emulated card's
// "ULTRASND", for one), so the process environment itself is never changed.
struct EnvFallback {
  char name[ENV_FALLBACK_TEXT] = {};
  char value[ENV_FALLBACK_TEXT] = {};
};

struct ServicesState {
  ServicesState() = default;
  // Gives the spare address space back to the host; blocks still handed out stay theirs.
  ~ServicesState();
  ServicesState(const ServicesState&) = delete;
  ServicesState& operator=(const ServicesState&) = delete;

  // Every service call is a point at which the timer interrupt may come in.
  void (*interrupt_point)() = nullptr;
  OpenFile open_files[FILE_HANDLES];
  BlockBook book;
  EnvFallback env_fallbacks[ENV_FALLBACKS];
};

// The current system's services.
inline ServicesState& services_state() { return *current_system.parts.services; }
