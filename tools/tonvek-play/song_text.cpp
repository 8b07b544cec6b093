/*
 * Collects what a loaded song says about itself into a SongFacts and words it for the screen, the
 * line per file and --info. song_facts() copies the title, names and message out of the engine's
 * module through printable(), so those texts outlive the module. name_lines() and wrapped_lines()
 * lay text out in lines, clock_text() and length_text() word the times. A length whose end was not
 * found passes through shown_length() first, which puts the playing limit in its place.
 */
#include "song_text.h"

#include <algorithm>

#include "machine/machine.h"

namespace {

constexpr size_t INFO_MESSAGE_WIDTH = 64;

constexpr const char* NOTE_NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// Without a default case a compiler can point out a SongEnd value added later; the last return is
// for a value outside the enum.
const char* length_meaning(const DryRun& length) {
  switch (length.end) {
    case SongEnd::ORDER_LIST_DONE: return "the order list plays through";
    case SongEnd::LOOPED: return "to where it loops back";
    case SongEnd::CAPPED: return "no end found: once through it stops there";
    case SongEnd::JOINS_EARLIER: return "to where it joins an earlier subsong";
  }
  return "";
}

}  // namespace

// Null gives an empty text. Bytes from 0x80 up fail one of the two tests whether char is signed or
// not, so a two-byte UTF-8 letter becomes two dots. Control bytes become dots too, which keeps a
// song's text from moving the cursor or changing colours.
std::string printable(const char* text) {
  std::string out;
  for (const char* c = text; c && *c; ++c) out += (*c >= 0x20 && *c < 0x7F) ? *c : '.';
  return out;
}

SongFacts song_facts(const std::string& file, const host::Engine& engine, uint32_t max_seconds) {
  SongFacts facts;
  facts.file = file;
  const Module* m = engine.module();
  const LoadReport& report = engine.report();
  char format[2 * REPORT_TEXT_SIZE];
  report_format_text(report, format, sizeof format);
  facts.format = format[0] ? format : "?";
  // Without a module the counts stay 0 and the title falls to "(untitled)"; file and format are
  // still filled.
  if (m) {
    facts.title = printable(m->title);
    facts.tracker = printable(m->format_name);
    facts.channels = m->channel_count;
    facts.instruments = m->instrument_count;
    facts.positions = m->order_count;
    facts.names = name_lines(m);
    facts.message = printable(m->comment);
  }
  if (facts.title.empty()) facts.title = "(untitled)";
  if (const DryRun* length = engine.song_length()) facts.length = shown_length(*length, max_seconds);
  return facts;
}

DryRun shown_length(DryRun length, uint32_t max_seconds) {
  // Widened before multiplying: at the PC timer's 1.19 MHz, about an hour of ticks already passes
  // 32 bits.
  if (length.end == SongEnd::CAPPED) length.pit_ticks = uint64_t{max_seconds} * machine::PIT_INPUT_HZ;
  return length;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

std::vector<std::string> name_lines(const Module* module) {
  std::vector<std::string> lines;
  if (!module || !module->instruments) return lines;
  const int digits = module->instrument_count >= 100 ? 3 : 2;
  const auto numbered = [](int width, unsigned number, const std::string& name) {
    char head[16];
    // The widest head is 11 columns and two blanks, which fits the buffer with its terminator.
    std::snprintf(head, sizeof head, "%*u  ", width, number);
    return head + name;
  };
  for (uint16_t i = 0; i < module->instrument_count; ++i) {
    const Instrument& ins = module->instruments[i];
    const std::string name = printable(ins.name);
    std::vector<std::string> samples;
    for (uint8_t k = 0; ins.samples && k < ins.sample_count; ++k) {
      samples.push_back(printable(ins.samples[k].name));
    }
    // A lone sample named like its instrument is not repeated beside it.
    const bool one_named_apart = samples.size() == 1 && !samples[0].empty() && samples[0] != name;
    const bool any_sample_named = std::any_of(samples.begin(), samples.end(), [](auto& n) { return !n.empty(); });
    // A skipped instrument keeps its number, so the list can go from 2 to 5.
    if (name.empty() && !any_sample_named) continue;
    // A nameless instrument with one named sample still gets its line: the number, then the
    // sample's name in brackets.
    if (samples.size() <= 1) {
      lines.push_back(numbered(digits + 2, i + 1u, name + (one_named_apart ? "  (" + samples[0] + ")" : "")));
      continue;
    }
    lines.push_back(numbered(digits + 2, i + 1u, name));
    for (size_t k = 0; k < samples.size(); ++k) {
      if (!samples[k].empty()) lines.push_back(numbered(digits + 8, static_cast<unsigned>(k + 1), samples[k]));
    }
  }
  return lines;
}

// Takes up to width characters and steps back to the last space when that would split a word:
// "hello big world" at 8 gives "hello", "big", "world". A word longer than the width is cut at the
// width. Since width is at least 1 past the first test, each pass moves on and the loop ends.
std::vector<std::string> wrapped_lines(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  if (width == 0) return lines;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) break;
    size_t end = std::min(text.size(), at + width);
    if (end < text.size() && text[end] != ' ') {
      const size_t space = text.rfind(' ', end);
      if (space != std::string::npos && space > at) end = space;
    }
    std::string line = text.substr(at, end - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    at = end;
  }
  return lines;
}

std::string clock_text(uint64_t pit_ticks) {
  // Part seconds are dropped and minutes run on past an hour: 3725 seconds read "62:05".
  const uint64_t seconds = pit_ticks / machine::PIT_INPUT_HZ;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::string length_text(const DryRun& length) {
  return clock_text(length.pit_ticks) + (length.end == SongEnd::CAPPED ? "+" : "");
}

std::string note_text(uint8_t note) {
  // Tested first, since the marker would otherwise be split into a name and an octave like a
  // pitch; 61 is 5 times 12 plus 1, "C#5".
  if (note == host::NO_NOTE) return "---";
  return std::string(NOTE_NAMES[note % 12]) + std::to_string(note / 12);
}

std::string playing_line(const SongFacts& facts) {
  return "Playing " + facts.file + ": " + facts.title + " (" + facts.format + ", " + std::to_string(facts.channels) +
         (facts.channels == 1 ? " channel, " : " channels, ") + length_text(facts.length) + ")";
}

// Subsongs and load report are read from the engine, not from facts, so the engine must still hold
// the song the facts were taken from.
void print_song_info(std::FILE* out, const SongFacts& facts, const host::Engine& engine, uint32_t max_seconds) {
  std::fprintf(out, "%s\n", facts.file.c_str());
  std::fprintf(out, "  title:       %s\n", facts.title.c_str());
  std::fprintf(out, "  format:      %s\n", facts.format.c_str());
  if (!facts.tracker.empty()) std::fprintf(out, "  tracker:     %s\n", facts.tracker.c_str());
  std::fprintf(out, "  channels:    %u\n", facts.channels);
  std::fprintf(out, "  instruments: %u\n", facts.instruments);
  for (const std::string& line : facts.names) std::fprintf(out, "  %s\n", line.c_str());
  std::fprintf(out, "  positions:   %u\n", facts.positions);
  std::fprintf(out, "  length:      %s (%s)\n", length_text(facts.length).c_str(), length_meaning(facts.length));
  const std::vector<Subsong>& subsongs = engine.subsongs();
  if (subsongs.size() > 1) {
    std::fprintf(out, "  subsongs:    %zu (--subsong 0 to %zu)\n", subsongs.size(), subsongs.size() - 1);
    for (size_t i = 0; i < subsongs.size(); ++i) {
      // The engine's subsong lengths are as measured, while facts.length has had the limit put in
      // already.
      const DryRun length = shown_length(subsongs[i].length, max_seconds);
      std::fprintf(out, "    %3zu: from position %3u, %s (%s)\n", i, static_cast<unsigned>(subsongs[i].start_position),
                   length_text(length).c_str(), length_meaning(length));
    }
  }
  // The label stands before the first line and blanks of the same width before the rest; a song
  // without a message prints neither.
  const char* label = "  message:     ";
  for (const std::string& line : wrapped_lines(facts.message, INFO_MESSAGE_WIDTH)) {
    std::fprintf(out, "%s%s\n", label, line.c_str());
    label = "               ";
  }
  const LoadReport& report = engine.report();
  if (report.entry_count == 0) {
    std::fputs("  load report: nothing dropped or mended\n", out);
    return;
  }
  std::fputs("  load report:\n", out);
  for (uint16_t i = 0; i < report.entry_count; ++i) {
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(report.entries[i], line, sizeof line);
    std::fprintf(out, "    %s\n", line);
  }
  if (report.entries_lost) std::fprintf(out, "    and %u more kinds of note\n", report.entries_lost);
}
