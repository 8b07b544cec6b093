// tonvek-play: plays the songs named on the command line, one after another, on the emulated PC
// and GUS in real time, with a screen and keys on a terminal (see --help).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/card_settings.h"
#include "host/engine.h"
#include "host/messages.h"
#include "host/output_file.h"
#include "host/sink.h"
#include "host/wav_sink.h"
#include "keys.h"
#include "options.h"
#include "playlist.h"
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
  std::vector<PlaylistEntry> files = {};  // what the named files, playlists and folders hold
  std::vector<bool> broken = {};        // per file: it did not load, so later passes skip it
  Screen* screen = nullptr;              // null without a terminal or with --quiet
  TerminalKeyMode* keys_mode = nullptr;  // inactive when standard input is no terminal
  KeyReader* keys = nullptr;             // null then
  std::vector<std::string> held = {};  // lines for standard error, held while the screen is up
  uint8_t cursor = 0;                  // the channel m and s act on, 0-based
  double gain_db = 0;                  // --gain, then the gain keys; for every song
  bool subsong_changed = false;        // a subsong key started another: its facts are new
  bool failed = false;
  bool output_failed = false;  // said once, when it happened
};

// Counts the song's player ticks (inside the emulated timer interrupt, which runs within the
// engine's own calls): the screen shows a song from its first tick on, when its speed, tempo and
// rows are known.
void count_tick(void* context, const VoiceState*, uint8_t) { ++*static_cast<uint32_t*>(context); }

// The dry run looks for a song's end at least as far as the cap on a song without one.
uint64_t measure_limit_ticks(const PlayOptions& options) {
  return std::max<uint64_t>(host::SONG_END_SEARCH_TICKS, uint64_t{options.max_seconds} * machine::PIT_INPUT_HZ);
}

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

// Only the channel heard; when it is the only one heard already, every channel again.
void solo(host::Engine& engine, uint8_t channel) {
  const host::EngineStatus& status = engine.status();
  if (channel >= status.channel_count) return;
  bool alone = !status.channels[channel].muted;
  for (uint8_t c = 0; c < status.channel_count; ++c) {
    if (c != channel && !status.channels[c].muted) alone = false;
  }
  for (uint8_t c = 0; c < status.channel_count; ++c) engine.set_channel_muted(c, !alone && c != channel);
}

// --mute and --solo, for each song as it opens.
void mute_as_asked(host::Engine& engine, const PlayOptions& options) {
  const uint8_t count = engine.status().channel_count;
  for (uint8_t c = 0; c < count; ++c) {
    const uint64_t bit = uint64_t{1} << c;
    const bool outside_solo = options.solo_channels && !(options.solo_channels & bit);
    engine.set_channel_muted(c, outside_solo || (options.muted_channels & bit));
  }
}

constexpr double SEEK_STEP_SECONDS = 10;
constexpr double GAIN_STEP_DB = 1;

// Seconds away from where the song stands; before its start is its start. Once through, past
// its end ends the song, as playing on would.
void seek_by(host::Engine& engine, double seconds) {
  const int64_t now = static_cast<int64_t>(engine.song_time_ticks());
  const int64_t step = static_cast<int64_t>(host::song_ticks_of_seconds(std::abs(seconds)));
  engine.seek(static_cast<uint64_t>(std::max<int64_t>(seconds < 0 ? now - step : now + step, 0)));
}

void switch_subsong(Session& session, int step) {
  const int next = session.engine.subsong() + step;
  if (next < 0 || !session.engine.select_subsong(static_cast<uint16_t>(next))) return;
  session.subsong_changed = true;
}

void change_gain(Session& session, double step) {
  session.gain_db = std::clamp(session.gain_db + step, host::GAIN_LOWEST_DB, host::GAIN_HIGHEST_DB);
  session.engine.set_gain_db(session.gain_db);
}

// Acts on every key waiting (keys that came together each count); a way to leave the file, or none.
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
      case Command::cursor_up:
        if (session.screen && session.screen->page_shown()) {
          session.screen->scroll_page(-1);
        } else if (session.cursor > 0) {
          --session.cursor;
        }
        break;
      case Command::cursor_down:
        if (session.screen && session.screen->page_shown()) {
          session.screen->scroll_page(1);
        } else if (session.cursor + 1 < status.channel_count) {
          ++session.cursor;
        }
        break;
      case Command::mute_cursor:
        if (session.cursor < status.channel_count) {
          engine.set_channel_muted(session.cursor, !status.channels[session.cursor].muted);
        }
        break;
      case Command::solo_cursor: solo(engine, session.cursor); break;
      case Command::unmute_all:
        for (uint8_t c = 0; c < status.channel_count; ++c) engine.set_channel_muted(c, false);
        break;
      case Command::previous_subsong: switch_subsong(session, -1); break;
      case Command::next_subsong: switch_subsong(session, 1); break;
      case Command::seek_back: seek_by(engine, -SEEK_STEP_SECONDS); break;
      case Command::seek_forward: seek_by(engine, SEEK_STEP_SECONDS); break;
      case Command::gain_up: change_gain(session, GAIN_STEP_DB); break;
      case Command::gain_down: change_gain(session, -GAIN_STEP_DB); break;
      case Command::help:
        if (session.screen) session.screen->toggle_help();
        break;
      case Command::names:
        if (session.screen) session.screen->toggle_page(Page::names);
        break;
      case Command::message:
        if (session.screen) session.screen->toggle_page(Page::message);
        break;
      case Command::quit: return FileEnd::quit;
      case Command::none: break;
    }
  }
  return std::nullopt;
}

FileEnd play_file(Session& session, size_t index, size_t number, size_t count) {
  const std::string& path = session.files[index].path;
  if (!session.files[index].problem.empty()) {
    tell(session, path + ": " + session.files[index].problem);
    return FileEnd::failed;
  }
  host::Engine& engine = session.engine;
  host::SongOptions song;
  song.loop = session.options.loop;
  song.start_position = session.options.start_position;
  song.load = session.options.load;
  song.load.reduce_to_fit = !session.options.no_reduce;
  song.card_exact = session.options.card_exact;
  song.measure = true;
  song.measure_limit_ticks = measure_limit_ticks(session.options);
  std::string error;
  if (!engine.open_song(path, song, &error)) {
    tell(session, path + ": " + error);
    return FileEnd::failed;
  }
  const unsigned positions = engine.module() ? engine.module()->order_count : 0;
  if (song.start_position >= positions) {
    engine.close_song();
    tell(session, path + ": --start " + std::to_string(song.start_position) + " is past the order list (" +
                      std::to_string(positions) + " positions)");
    return FileEnd::failed;
  }
  const PlayOptions& options = session.options;
  if (options.subsong_given && !engine.select_subsong(options.subsong)) {
    tell(session, path + ": --subsong " + std::to_string(options.subsong) + ": the song has " +
                      std::to_string(engine.subsongs().size()) + " (0 to " +
                      std::to_string(engine.subsongs().size() - 1) + ")");
    engine.close_song();
    return FileEnd::failed;
  }
  SongFacts facts = song_facts(path, engine, options.max_seconds);
  if (options.seek_seconds > 0) {
    const uint64_t seek_ticks = host::song_ticks_of_seconds(options.seek_seconds);
    if (!song.loop && facts.length.end != SongEnd::CAPPED && seek_ticks >= dry_run_song_ticks(facts.length)) {
      tell(session, path + ": --seek " + seconds_text(options.seek_seconds) + " is past the end of the song (" +
                        length_text(facts.length) + " once through)");
      engine.close_song();
      return FileEnd::failed;
    }
    engine.seek(seek_ticks);
  }
  const uint64_t end_ticks = host::song_ticks_of_seconds(options.end_seconds);
  if (session.screen) {
    session.screen->show_song(facts, static_cast<unsigned>(number + 1), static_cast<unsigned>(count));
  } else {
    std::fprintf(stderr, "%s\n", playing_line(facts).c_str());
  }
  mute_as_asked(engine, session.options);
  if (session.cursor >= facts.channels) session.cursor = 0;
  uint32_t ticks = 0;
  engine.set_tick_callback(count_tick, &ticks);
  bool loop = song.loop;
  FileEnd end = FileEnd::ended;
  for (;;) {
    if (const std::optional<FileEnd> chosen = handle_keys(session, &loop)) {
      end = *chosen;
      break;
    }
    engine.run_slice();
    if (engine.output_failed()) {
      tell(session, "the audio output failed");
      session.output_failed = true;
      session.failed = true;
      end = FileEnd::quit;
      break;
    }
    if (session.subsong_changed) {
      session.subsong_changed = false;
      facts = song_facts(path, engine, options.max_seconds);
      if (session.screen) {
        session.screen->show_song(facts, static_cast<unsigned>(number + 1), static_cast<unsigned>(count));
      }
    }
    uint64_t end_tick = 0;
    if (!loop && engine.end_seen(&end_tick)) break;
    const uint64_t song_ticks = engine.song_time_ticks();
    if (!loop && facts.length.end == SongEnd::CAPPED && song_ticks >= facts.length.pit_ticks) break;
    if (end_ticks && song_ticks >= end_ticks) break;
    if (!session.screen) continue;
    if (ticks > 0 && session.screen->due()) {
      // A stop between the check and the end of the draw would leave half a screen on the shell's.
      const TerminalDrawHold hold(*session.keys_mode);
      if (hold.resumed()) session.screen->forget_drawn();
      if (terminal_in_foreground(STDOUT_FILENO)) {
        session.screen->set_channel_cursor(session.cursor);
        engine.take_levels();
        session.screen->draw(engine.status(), engine.song_time_ticks());
      }
    }
  }
  engine.set_tick_callback(nullptr, nullptr);
  engine.close_song();
  return end;
}

// One pass over the files in the given order; n and p move between them, skipping those that
// did not load. False when the user quit.
bool play_pass(Session& session, const std::vector<size_t>& order) {
  const size_t count = order.size();
  long index = 0;
  long step = 1;
  while (index < static_cast<long>(count)) {
    if (index < 0) {  // back past the first file: it starts again
      index = 0;
      step = 1;
      continue;
    }
    const size_t file = order[static_cast<size_t>(index)];
    if (session.broken[file]) {
      index += step;
      continue;
    }
    switch (play_file(session, file, static_cast<size_t>(index), count)) {
      case FileEnd::failed:
        session.broken[file] = true;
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
      case FileEnd::quit: return false;
    }
  }
  return true;
}

// The order of one pass: as named, or shuffled.
std::vector<size_t> pass_order(const PlayOptions& options, size_t count, std::mt19937_64& generator) {
  if (options.shuffle) return shuffled_order(count, generator);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

std::mt19937_64 shuffle_generator(const PlayOptions& options) {
  return std::mt19937_64(options.seeded ? options.seed : std::random_device{}());
}

// The files the named ones hold, each with what keeps it from playing (a playlist or folder that
// cannot be read), named at its turn like a song that does not load.
std::vector<PlaylistEntry> files_to_play(const PlayOptions& options) {
  return expand_playlist(options.files, options.playlists);
}

// The passes --repeat and --loop-all ask for; each pass of a shuffle has an order of its own.
void play_files(Session& session) {
  session.files = files_to_play(session.options);
  session.broken.assign(session.files.size(), false);
  std::mt19937_64 generator = shuffle_generator(session.options);
  for (unsigned pass = 0; session.options.repeat == 0 || pass < session.options.repeat; ++pass) {
    if (!play_pass(session, pass_order(session.options, session.files.size(), generator))) return;
    // Looping over files that all failed would never end.
    if (std::find(session.broken.begin(), session.broken.end(), false) == session.broken.end()) return;
  }
}

// --info: each file loaded and measured, its facts and load report printed; nothing plays.
int print_info(const PlayOptions& options, const audio::CardSettings& card) {
  audio::NullSink sink;
  host::Engine engine(card, sink, audio::Pacing::offline);
  bool failed = false;
  bool printed = false;
  // Standard output is buffered and standard error is not: each error line waits for what came
  // before it, so the two read in order when they go to one place.
  const auto fail = [&](const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", PROGRAM, text.c_str());
    failed = true;
  };
  const std::vector<PlaylistEntry> files = files_to_play(options);
  std::mt19937_64 generator = shuffle_generator(options);
  for (const size_t i : pass_order(options, files.size(), generator)) {
    const std::string& path = files[i].path;
    if (!files[i].problem.empty()) {
      fail(path + ": " + files[i].problem);
      continue;
    }
    host::SongOptions song;
    song.load = options.load;
    song.load.reduce_to_fit = !options.no_reduce;
    song.measure = true;
    song.measure_limit_ticks = measure_limit_ticks(options);
    std::string error;
    if (!engine.open_song(path, song, &error)) {
      fail(path + ": " + error);
      continue;
    }
    if (printed) std::fputc('\n', stdout);
    print_song_info(stdout, song_facts(path, engine, options.max_seconds), engine, options.max_seconds);
    printed = true;
    engine.close_song();
  }
  return failed ? 1 : 0;
}

int play(const PlayOptions& options, const audio::CardSettings& card) {
  const char* sink_name = options.output.empty() ? std::getenv(audio::AUDIO_ENV_NAME) : options.output.c_str();
  // A WAV output is never one of the songs.
  std::vector<host::FileIdentity> songs;
  for (const std::string& path : options.files) {
    if (host::FileIdentity song; host::file_identity(path, &song)) songs.push_back(song);
  }
  audio::SinkOpeners openers = audio::default_sink_openers();
  openers.open_wav = [&songs](const std::string& path, std::string* error) {
    return audio::open_wav_output(path, songs, error);
  };
  // Without a sound device the audio is discarded: the user learns it at once, with the way to
  // hear the songs all the same.
  std::vector<std::string> sink_notes;
  audio::set_message_handler(
      [](void* notes, const char* text) { static_cast<std::vector<std::string>*>(notes)->push_back(text); },
      &sink_notes);
  std::unique_ptr<audio::AudioSink> sink = audio::make_sink(sink_name, openers);
  audio::print_messages_to_stderr(PROGRAM);
  audio::SinkSpec spec;
  std::string ignored;
  const bool no_device = sink && audio::parse_sink_spec(sink_name, &spec, &ignored) && !spec.chosen &&
                         dynamic_cast<audio::NullSink*>(sink.get());
  for (const std::string& note : sink_notes) {
    std::fprintf(stderr, "%s: %s%s\n", PROGRAM, note.c_str(),
                 no_device ? "; to hear the songs, play them to a file with --output wav:FILE" : "");
  }
  if (!sink) return 1;
  host::Engine engine(card, *sink, audio::Pacing::real_time);
  Session session{options, engine};
  session.gain_db = options.gain_db;
  engine.set_gain_db(options.gain_db);
  audio::set_message_handler(tell_from_host, &session);
  const bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  {
    // The screen's way out is written by the key mode, on every way out.
    std::optional<Screen> screen;
    if (terminal && !options.quiet) screen.emplace(STDOUT_FILENO);
    // Said on standard error already, where it stays once the screen is gone.
    if (screen && no_device) {
      screen->show_notice("No sound device: the audio is discarded. To hear it: --output wav:FILE");
    }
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
  if (!finished && !session.output_failed) std::fprintf(stderr, "%s: the audio output failed\n", PROGRAM);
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
