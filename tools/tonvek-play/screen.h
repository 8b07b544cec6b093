// tonvek-play's screen on a terminal: a header about the song, a status line and a line per
// channel, redrawn in place (each changed line rewritten, no full clear), fitted to the
// terminal's size and drawn afresh after a resize or a continue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/engine.h"
#include "song_text.h"

// What the lines under the status show: the channels, or a page over them.
enum class Page : uint8_t { channels, names, message };

class Screen {
 public:
  // Draws to fd (a terminal); nothing is written before the first draw.
  explicit Screen(int fd);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // What puts the terminal back as it was (the normal screen, the cursor shown), for the key
  // mode to write on every way out.
  static const char* leave_text();

  void show_song(const SongFacts& facts, unsigned file_number, unsigned file_count);
  // One line at the bottom for a while (a file that did not load, a failed output).
  void show_message(const std::string& text);
  // A line under the card's that stays for the whole run (no sound device).
  void show_notice(const std::string& text);
  // The channel the mute and solo keys act on, marked on its line and kept in view.
  void set_channel_cursor(uint8_t channel);
  void toggle_help();
  // Shows that page over the channel lines, or the channels again when it is up already.
  void toggle_page(Page page);
  bool page_shown() const { return page_ != Page::channels; }
  // Moves a page up (negative) or down by that many lines.
  void scroll_page(int lines);
  // The terminal was handed back meanwhile (a stop): the next draw starts from nothing.
  void forget_drawn();
  // True when the last draw is a twentieth of a second ago: the screen follows the song about
  // 20 times a second.
  bool due() const;
  // Draws what changed since the last draw.
  void draw(const host::EngineStatus& status, uint64_t elapsed_ticks);

 private:
  // The lines to show, top to bottom, each fitted to the width; *status_row: the status line's.
  std::vector<std::string> compose(const host::EngineStatus& status, uint64_t elapsed_ticks, size_t* status_row) const;
  std::string status_line(const host::EngineStatus& status, uint64_t elapsed_ticks) const;
  std::string card_line(const host::EngineStatus& status) const;
  std::string channel_line(const host::EngineStatus& status, uint8_t channel) const;
  // The page's title and its lines from the scroll position on, in room lines.
  void add_page_lines(std::vector<std::string>& lines, size_t room) const;
  std::vector<std::string> page_lines() const;

  int fd_;
  unsigned width_ = 80;
  unsigned height_ = 24;
  bool entered_ = false;  // the screen's own buffer is up, the cursor hidden
  bool help_ = false;
  Page page_ = Page::channels;
  size_t page_top_ = 0;           // the page's first line shown
  mutable size_t page_room_ = 0;  // the page's lines that fitted at the last draw
  SongFacts facts_;
  unsigned file_number_ = 0;
  unsigned file_count_ = 0;
  std::string notice_;
  uint8_t cursor_ = 0;
  std::string message_;
  uint64_t message_until_ns_ = 0;
  uint64_t drawn_ns_ = 0;
  std::vector<std::string> drawn_;  // the lines on the terminal now
};
