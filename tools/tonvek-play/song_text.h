// The words tonvek-play uses about a song: its facts, times, notes, the line per file and --info.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/engine.h"

// What the header and the line per file show about the open song.
struct SongFacts {
  std::string file;
  std::string title;    // printable, "(untitled)" when the song has none
  std::string format;   // the loader's name
  std::string tracker;  // what the file says made it; may be empty
  unsigned channels = 0;
  unsigned instruments = 0;
  unsigned positions = 0;
  DryRun length{};
  std::vector<std::string> names;  // name_lines of the song
  std::string message;             // printable; empty when the song has none
};

// A song whose end the dry run did not find is given max_seconds as its length.
SongFacts song_facts(const std::string& file, const host::Engine& engine, uint32_t max_seconds);
// A length as --info and the screen give it, max_seconds for one whose end was not found.
DryRun shown_length(DryRun length, uint32_t max_seconds);
// "M:SS" of emulated time in PIT ticks.
std::string clock_text(uint64_t pit_ticks);
// The song's total time: "M:SS", "M:SS+" when no end was found (the length it is played for).
std::string length_text(const DryRun& length);
// "30 s", "2.5 s".
std::string seconds_text(double seconds);
// "C-4", "C#4", ...; "---" before any note.
std::string note_text(uint8_t note);
// The text with anything that is not printable ASCII shown as '.'.
std::string printable(const char* text);
// "Playing FILE: TITLE (FORMAT, N channels, M:SS)"
std::string playing_line(const SongFacts& facts);
// The instrument and sample names, a line each, printable: "  3  Snare", with a single sample's
// own name beside it ("  3  Snare  (snare.smp)"), several samples' beneath ("        2  hi").
// Nameless instruments and samples are left out: the list is empty for a song without names.
std::vector<std::string> name_lines(const Module* module);
// The text in lines of at most width characters, broken at spaces where it can be.
std::vector<std::string> wrapped_lines(const std::string& text, size_t width);
// The header information with the names, the subsongs with their lengths, the song's message and
// the load report, for --info.
void print_song_info(std::FILE* out, const SongFacts& facts, const host::Engine& engine, uint32_t max_seconds);
