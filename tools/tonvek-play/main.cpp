// tonvek-play: plays the songs named on the command line, one after another, on the emulated PC
// and GUS in real time, with a screen and keys on a terminal (see --help).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/card_settings.h"
#include "host/engine.h"
#include "host/messages.h"
#include "host/sink.h"
#include "host/wav_sink.h"
#include "keys.h"
#include "options.h"
#include "platform/terminal_mode.h"
#include "screen.h"
#include "song_text.h"

namespace {

constexpr const char* PROGRAM = "tonvek-play";

// Ctrl-C, SIGTERM and SIGHUP end the playing as q does, so the files that failed are still named
// and the output is finished; the program then ends by the signal. A second one while that takes
// its course goes to the handler that was there before (the key mode's, which hands the terminal
// back and ends the program).
constexpr int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int QUIT_SIGNAL_COUNT = sizeof(QUIT_SIGNALS) / sizeof(QUIT_SIGNALS[0]);
volatile sig_atomic_t quit_signal = 0;
struct sigaction before_quit[QUIT_SIGNAL_COUNT] = {};

void request_quit(int signal_number) {
  quit_signal = signal_number;
  for (int i = 0; i < QUIT_SIGNAL_COUNT; ++i) {
    if (QUIT_SIGNALS[i] == signal_number) sigaction(signal_number, &before_quit[i], nullptr);
  }
}

void quit_on_signals() {
  struct sigaction action{};
  action.sa_handler = request_quit;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < QUIT_SIGNAL_COUNT; ++i) sigaction(QUIT_SIGNALS[i], &action, &before_quit[i]);
}

enum class FileEnd { ended, next, previous, quit, failed };

// One run over the files: the engine, the screen and keys when there is a terminal, and what
// has gone wrong.
struct Session {
  const PlayOptions& options;
  host::Engine& engine;
  Screen* screen = nullptr;              // null without a terminal or with --quiet
  TerminalKeyMode* keys_mode = nullptr;  // inactive when standard input is no terminal
  KeyReader* keys = nullptr;             // null then
  std::vector<std::string> held = {};  // lines for standard error, held while the screen is up
  bool failed = false;
};

// Counts the song's player ticks (inside the emulated timer interrupt, which runs within the
// engine's own calls): the screen shows a song from its first tick on, when its speed, tempo and
// rows are known.
void count_tick(void* context, const VoiceState*, uint8_t) { ++*static_cast<uint32_t*>(context); }

// A line for the user: on the screen (and on standard error once it is gone), or on standard error.
void tell(Session& session, const std::string& text) {
  if (session.screen) {
    session.screen->show_message(text);
    session.held.push_back(text);
  } else {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
  }
}

void tell_from_host(void* context, const char* message) { tell(*static_cast<Session*>(context), message); }

// Acts on the keys waiting; a way to leave the file, or none.
std::optional<FileEnd> handle_keys(Session& session, bool* loop) {
  if (quit_signal) return FileEnd::quit;
  if (!session.keys || !terminal_in_foreground(STDIN_FILENO)) return std::nullopt;
  host::Engine& engine = session.engine;
  for (KeyPress key = session.keys->next(); key.command != Command::none; key = session.keys->next()) {
    const host::EngineStatus& status = engine.status();
    switch (key.command) {
      case Command::pause: status.paused ? engine.resume() : engine.pause(); break;
      case Command::next_position: engine.next_position(); break;
      case Command::previous_position: engine.previous_position(); break;
      case Command::next_file: return FileEnd::next;
      case Command::previous_file: return FileEnd::previous;
      case Command::loop:
        *loop = !*loop;
        engine.set_loop(*loop);
        break;
      case Command::mute:
        if (key.channel < status.channel_count) {
          engine.set_channel_muted(key.channel, !status.channels[key.channel].muted);
        }
        break;
      case Command::help:
        if (session.screen) session.screen->toggle_help();
        break;
      case Command::quit: return FileEnd::quit;
      case Command::none: break;
    }
  }
  return std::nullopt;
}

FileEnd play_file(Session& session, size_t index) {
  const std::string& path = session.options.files[index];
  host::Engine& engine = session.engine;
  host::SongOptions song;
  song.loop = session.options.loop;
  song.start_position = session.options.start_position;
  song.load = session.options.load;
  song.card_exact = session.options.card_exact;
  song.measure = true;
  std::string error;
  if (!engine.open_song(path, song, &error)) {
    tell(session, path + ": " + error);
    return FileEnd::failed;
  }
  const SongFacts facts = song_facts(path, engine);
  if (song.start_position >= facts.positions) {
    engine.close_song();
    tell(session, path + ": --start " + std::to_string(song.start_position) + " is past the order list (" +
                      std::to_string(facts.positions) + " positions)");
    return FileEnd::failed;
  }
  if (session.screen) {
    session.screen->show_song(facts, static_cast<unsigned>(index + 1), static_cast<unsigned>(session.options.files.size()));
  } else {
    std::fprintf(stderr, "%s\n", playing_line(facts).c_str());
  }
  const uint64_t start_tick = engine.now_tick();
  uint32_t ticks = 0;
  engine.set_tick_callback(count_tick, &ticks);
  bool loop = song.loop;
  FileEnd end = FileEnd::ended;
  for (;;) {
    if (session.keys_mode->take_resumed() && session.screen) session.screen->forget_drawn();
    if (const std::optional<FileEnd> chosen = handle_keys(session, &loop)) {
      end = *chosen;
      break;
    }
    engine.run_slice();
    if (engine.output_failed()) {
      tell(session, "the audio output failed");
      session.failed = true;
      end = FileEnd::quit;
      break;
    }
    uint64_t end_tick = 0;
    if (!loop && engine.end_seen(&end_tick)) break;
    if (!session.screen) continue;
    if (ticks > 0 && session.screen->due() && terminal_in_foreground(STDOUT_FILENO)) {
      session.screen->draw(engine.status(), engine.now_tick() - start_tick);
    }
  }
  engine.set_tick_callback(nullptr, nullptr);
  engine.close_song();
  return end;
}

// Plays the files in order; n and p move between them, skipping those that did not load.
void play_files(Session& session) {
  const size_t count = session.options.files.size();
  std::vector<bool> broken(count, false);
  long index = 0;
  long step = 1;
  while (index < static_cast<long>(count)) {
    if (index < 0) {  // back past the first file: it starts again
      index = 0;
      step = 1;
      continue;
    }
    if (broken[static_cast<size_t>(index)]) {
      index += step;
      continue;
    }
    switch (play_file(session, static_cast<size_t>(index))) {
      case FileEnd::failed:
        broken[static_cast<size_t>(index)] = true;
        session.failed = true;
        index += step;
        break;
      case FileEnd::ended:
      case FileEnd::next:
        step = 1;
        ++index;
        break;
      case FileEnd::previous:
        step = -1;
        --index;
        break;
      case FileEnd::quit: return;
    }
  }
}

// --info: each file loaded and measured, its facts and load report printed; nothing plays.
int print_info(const PlayOptions& options, const audio::CardSettings& card) {
  audio::NullSink sink;
  host::Engine engine(card, sink, audio::Pacing::offline);
  bool failed = false;
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::string& path = options.files[i];
    host::SongOptions song;
    song.load = options.load;
    song.measure = true;
    std::string error;
    if (!engine.open_song(path, song, &error)) {
      std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, path.c_str(), error.c_str());
      failed = true;
      continue;
    }
    if (i > 0) std::fputc('\n', stdout);
    print_song_info(stdout, song_facts(path, engine), engine);
    engine.close_song();
  }
  return failed ? 1 : 0;
}

int play(const PlayOptions& options, const audio::CardSettings& card) {
  std::unique_ptr<audio::AudioSink> sink =
      audio::make_sink(options.output.empty() ? std::getenv(audio::AUDIO_ENV_NAME) : options.output.c_str());
  if (!sink) return 1;
  host::Engine engine(card, *sink, audio::Pacing::real_time);
  Session session{options, engine};
  audio::set_message_handler(tell_from_host, &session);
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  {
    // The screen's way out is written by the key mode, on every way out.
    std::optional<Screen> screen;
    if (terminal && !options.quiet) screen.emplace(STDOUT_FILENO);
    TerminalKeyMode keys_mode(STDIN_FILENO, screen ? Screen::leave_text() : nullptr, STDOUT_FILENO);
    KeyReader keys(STDIN_FILENO);
    session.keys_mode = &keys_mode;
    if (keys_mode.active()) session.keys = &keys;
    if (screen) session.screen = &*screen;
    quit_on_signals();
    play_files(session);
    const uint64_t dropped = engine.status().frames_dropped;
    if (dropped > 0) {
      tell(session, std::to_string(dropped) + " frames of the card's output were dropped (the host fell behind)");
    }
    session.screen = nullptr;
  }
  for (const std::string& line : session.held) std::fprintf(stderr, "%s: %s\n", PROGRAM, line.c_str());
  audio::print_messages_to_stderr(PROGRAM);
  const bool finished = engine.finish_output();
  if (!finished) std::fprintf(stderr, "%s: the audio output failed\n", PROGRAM);
  if (quit_signal) {
    std::signal(quit_signal, SIG_DFL);
    std::raise(quit_signal);
  }
  return finished && !session.failed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  audio::print_messages_to_stderr(PROGRAM);
  // A signal that ends the program leaves a complete WAV file; the key mode's handler puts the
  // terminal back first and hands the signal on.
  audio::wav_finalize_on_terminating_signals();
  PlayOptions options;
  std::string error;
  switch (parse_play_options(argc, argv, &options, &error)) {
    case ParseOutcome::DONE: return 0;
    case ParseOutcome::BAD:
      std::fprintf(stderr, "%s: %s\n%s", PROGRAM, error.c_str(), PLAY_USAGE);
      return 2;
    case ParseOutcome::PLAY: break;
  }
  audio::CardSettings card;
  if (!audio::card_settings_from_environment(&card)) return 1;
  try {
    return options.info ? print_info(options, card) : play(options, card);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return 1;
  }
}
