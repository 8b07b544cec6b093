// tonvek-play's keys: what the bytes from the terminal ask for.
#pragma once

#include <cstdint>

enum class Command : uint8_t {
  none,
  pause,              // Space: pause or resume
  next_position,      // Right, f
  previous_position,  // Left, b
  next_file,          // n
  previous_file,      // p
  loop,               // l: loop the song on or off
  mute,               // 1-9, 0: channel 1-10 on or off
  cursor_up,          // Up, k: the channel cursor to the channel above
  cursor_down,        // Down, j: to the channel below
  mute_cursor,        // m: the cursor's channel on or off
  solo_cursor,        // s: only the cursor's channel heard, or all again when it already was
  unmute_all,         // u
  previous_subsong,   // <
  next_subsong,       // >
  seek_back,          // [, Page Up: 10 seconds back
  seek_forward,       // ], Page Down: 10 seconds forth
  gain_up,            // +, =: 1 dB more
  gain_down,          // -: 1 dB less
  names,              // i: the instrument and sample names over the channels, or the channels again
  message,            // t: the song's message over the channels, or the channels again
  help,               // ?, h: show or hide the keys
  quit,               // q, Esc
};

struct KeyPress {
  Command command = Command::none;
  uint8_t channel = 0;  // for mute, 0-based
};

// The lines of the key list the screen shows, ending with null.
extern const char* const KEY_HELP_LINES[];

// Reads what the terminal has sent, without waiting, and returns the keys in it one by one.
class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}
  // The next key press; Command::none when nothing (more) is waiting.
  KeyPress next();

 private:
  bool fill();

  int fd_;
  unsigned char buffer_[64] = {};
  unsigned length_ = 0;
  unsigned at_ = 0;
};
