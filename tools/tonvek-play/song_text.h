// The words tonvek-play uses about a song: its facts, times, notes, the line per file and --info.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
// The header information, the subsongs with their lengths, the song's comment and the load
// report, for --info.
void print_song_info(std::FILE* out, const SongFacts& facts, const host::Engine& engine, uint32_t max_seconds);
