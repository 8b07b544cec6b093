/*
 * Turns raw terminal bytes into player commands without blocking for input. KeyReader::next takes
 * bytes from a small buffer that fill() tops up once it is used up; single bytes go through
 * plain_key, while sequences starting with ESC [ or ESC O are parsed in next itself. Unknown keys
 * are skipped, so Command::none tells the caller that nothing more is waiting. The one short wait
 * is for the rest of a sequence that a read has cut.
 */
#include "keys.h"

#include <poll.h>
#include <unistd.h>

namespace {

constexpr unsigned char ESCAPE = 27;
// The rest of an escape sequence comes right behind its first byte; a lone Escape does not.
constexpr int SEQUENCE_WAIT_MS = 30;
// ESC [ 5 ~ and ESC [ 6 ~.
constexpr unsigned PAGE_UP = 5;
constexpr unsigned PAGE_DOWN = 6;

KeyPress plain_key(unsigned char c) {
  switch (c) {
    case ' ': return {Command::pause};
    case 'f': return {Command::next_position};
    case 'b': return {Command::previous_position};
    case 'n': return {Command::next_file};
    case 'p': return {Command::previous_file};
    case 'l': return {Command::loop};
    case 'k': return {Command::cursor_up};
    case 'j': return {Command::cursor_down};
    case 'm': return {Command::mute_cursor};
    case 's': return {Command::solo_cursor};
    case 'u': return {Command::unmute_all};
    case '<': return {Command::previous_subsong};
    case '>': return {Command::next_subsong};
    case '[': return {Command::seek_back};
    case ']': return {Command::seek_forward};
    case '+':
    case '=': return {Command::gain_up};
    case '-': return {Command::gain_down};
    case 'i': return {Command::names};
    case 't': return {Command::message};
    case '?':
    case 'h': return {Command::help};
    case 'q':
    case 'Q':
    case ESCAPE: return {Command::quit};
    case '0': return {Command::mute, 9};
    default: break;
  }
  // Channels are 0-based: '1' gives 0 and '9' gives 8, while '0' above stands for the tenth, 9.
  if (c >= '1' && c <= '9') return {Command::mute, static_cast<uint8_t>(c - '1')};
  return {};
}

// A timeout of 0 just asks and returns at once. An error, a timeout or a hang-up with nothing to
// read all count as not readable.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

}  // namespace

const char* const KEY_HELP_LINES[] = {
    "Space         pause / resume",
    "Right, f      next position",
    "Left, b       previous position",
    "n, p          next / previous file",
    "l             loop the song on / off",
    "1-9, 0        mute / unmute channel 1-10",
    "Up/Down, k/j  move the channel cursor (>)",
    "m             mute / unmute the cursor's channel",
    "s             solo the cursor's channel / hear all",
    "u             unmute every channel",
    "<, >          previous / next subsong",
    "[, ], PgUp/Dn 10 seconds back / forth",
    "+, -          gain up / down 1 dB",
    "i             instrument and sample names (Up/Down scroll)",
    "t             the song's message (Up/Down scroll)",
    "?, h          show / hide these keys",
    "q, Esc        quit",
    nullptr,
};

bool KeyReader::fill() {
  // Reads again only when every byte has been used, since a refill starts at the front of the
  // buffer.
  if (at_ < length_) return true;
  at_ = length_ = 0;
  if (!wait_readable(fd_, 0)) return false;
  const ssize_t n = read(fd_, buffer_, sizeof buffer_);
  if (n <= 0) return false;
  length_ = static_cast<unsigned>(n);
  // A sequence cut at the end of the read: take its rest before deciding what it was.
  if (buffer_[length_ - 1] == ESCAPE || (length_ >= 2 && buffer_[length_ - 2] == ESCAPE)) {
    // If nothing follows in time, the Escape stays last in the buffer and next() takes it as the
    // quit key. With a full buffer the second read asks for 0 bytes and adds nothing.
    if (wait_readable(fd_, SEQUENCE_WAIT_MS)) {
      const ssize_t more = read(fd_, buffer_ + length_, sizeof buffer_ - length_);
      if (more > 0) length_ += static_cast<unsigned>(more);
    }
  }
  return true;
}

KeyPress KeyReader::next() {
  while (fill()) {
    const unsigned char c = buffer_[at_++];
    // The end of the buffer is tested before the byte behind the Escape is looked at. An Escape
    // followed by anything but '[' or 'O' counts as a key by itself, and the next byte is read as
    // another.
    if (c != ESCAPE || at_ == length_ || (buffer_[at_] != '[' && buffer_[at_] != 'O')) {
      const KeyPress key = plain_key(c);
      if (key.command != Command::none) return key;
      continue;
    }
    // CSI or SS3: parameters, then the final byte that names the key.
    ++at_;
    unsigned parameter = 0;  // the first one: which key a '~' sequence names
    bool first = true;
    while (at_ < length_ && ((buffer_[at_] >= '0' && buffer_[at_] <= '9') || buffer_[at_] == ';')) {
      if (buffer_[at_] == ';') first = false;
      // Digits after a ';' are passed over, so "5;2~" still names key 5. The limit lets the value
      // reach 9999 at most, so a long run of digits cannot overflow it.
      if (first && parameter < 1000) parameter = parameter * 10 + (buffer_[at_] - '0');
      ++at_;
    }
    // A sequence without its final byte is dropped, and the loop goes back to fill().
    if (at_ == length_) continue;
    const unsigned char final_byte = buffer_[at_++];
    if (final_byte == '~' && parameter == PAGE_UP) return {Command::seek_back};
    if (final_byte == '~' && parameter == PAGE_DOWN) return {Command::seek_forward};
    if (final_byte == 'C') return {Command::next_position};
    if (final_byte == 'D') return {Command::previous_position};
    if (final_byte == 'A') return {Command::cursor_up};
    // Any other sequence has been consumed whole by now, so its bytes are not mistaken for plain
    // keys.
    if (final_byte == 'B') return {Command::cursor_down};
  }
  return {};
}
