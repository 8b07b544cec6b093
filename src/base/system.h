// The system the running code belongs to: where each component finds its own state record.
// Owns: nothing; the records belong to the system an engine owns (shell/system.h gathers them).
// Called by: every component through its record's accessor; the engine (SystemScope) and tests.
//
// An engine makes its system current on its thread for the length of each of its calls, and the
// emulated interrupts taken inside those calls see the same one: so the code of a component
// reaches its record without a context passed through every call, as the original's code reached
// its static records. Each thread has a current system of its own (none at first); two systems
// never share a record, so any number of them can run, each on its own thread or in turn on one.
#pragma once

struct ErrorState;
struct ServicesState;
struct TimerState;
struct DriverState;
struct SampleStreamState;
struct GusState;
struct LoaderState;
struct PlayerSettings;
struct PlayerState;
struct PlaybackState;
namespace machine {
class Machine;
}  // namespace machine

// Where each floor finds its record in the current system.
struct SystemParts {
  ErrorState* errors = nullptr;
  ServicesState* services = nullptr;
  machine::Machine* machine = nullptr;  // the emulated PC the system runs on
  TimerState* timer = nullptr;
  DriverState* driver = nullptr;
  SampleStreamState* sample_stream = nullptr;
  GusState* gus = nullptr;
  LoaderState* loader = nullptr;
  PlayerSettings* player_settings = nullptr;
  PlayerState* player = nullptr;
  PlaybackState* playback = nullptr;
};

// The calling thread's current system: a copy of its table, so that a component reaches its
// record in one load (the port layer does it for every port access), and the table itself
// (owner), where a change to it is kept as well. All null outside every SystemScope.
struct CurrentSystem {
  SystemParts parts;
  SystemParts* owner = nullptr;
};
// constinit: no dynamic initialisation, so reaching it needs no TLS wrapper call; initial-exec:
// a fixed offset from the thread pointer, reached without a call into the dynamic loader even in
// the shared library (which is loaded with the program, or has the few bytes of static room this
// takes when a program opens it later).
extern constinit thread_local CurrentSystem current_system __attribute__((tls_model("initial-exec")));

// Makes a system current on this thread for the lifetime of the scope; the one current before
// comes back at its end, so scopes nest (an engine's call inside another engine's callback).
class SystemScope {
 public:
  explicit SystemScope(SystemParts& parts) : previous_(current_system.owner) {
    current_system = CurrentSystem{parts, &parts};
  }
  // The previous one's table is copied afresh: it may have changed meanwhile (a machine installed).
  ~SystemScope() { current_system = previous_ ? CurrentSystem{*previous_, previous_} : CurrentSystem{}; }
  SystemScope(const SystemScope&) = delete;
  SystemScope& operator=(const SystemScope&) = delete;

 private:
  SystemParts* previous_;
};

// Changes the current system's machine, in its table and in the thread's copy of it.
inline void set_current_machine(machine::Machine* machine) {
  current_system.parts.machine = machine;
  if (current_system.owner) current_system.owner->machine = machine;
}
