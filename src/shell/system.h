// One system: every component's state record, gathered, with the table through which the
// components reach them while the system is current (base/system.h).
// Owns: the records and a bare machine. Does not own the emulated PC (a Pc installs its machine in
// the system while it lives).
// Called by: the engine (one system each), tests (a fresh system per test), benchmarks and fuzzers.
#pragma once

#include "base/error.h"
#include "base/services_state.h"
#include "base/system.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "gus/gus_state.h"
#include "loader/loader_state.h"
#include "machine/machine.h"
#include "player/player_state.h"
#include "shell/playback.h"
#include "timer/timer.h"

// As at program start: nothing installed, registered, open or loaded. Neither copied nor moved,
// as the table points into it. Until a PC is built in it, the system runs on a bare machine of its
// own (no devices), so that nothing reaches a null machine.
struct System {
  System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  ErrorState errors;
  ServicesState services;
  machine::Machine bare_machine;  // after the services: its end may still reach them
  TimerState timer;
  DriverState driver;
  SampleStreamState sample_stream;
  GusState gus;
  LoaderState loader;
  PlayerSettings player_settings;
  PlayerState player;
  PlaybackState playback;
  SystemParts parts;
};

// A fresh system, current on this thread for the lifetime of the scope (tests, tools).
class FreshSystem {
 public:
  FreshSystem() : scope_(system_.parts) {}
  System& system() { return system_; }

 private:
  System system_;
  SystemScope scope_;
};
