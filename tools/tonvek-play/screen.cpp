/*
 * Turns an engine status into lines of text and sends the terminal the rows that differ from the
 * last draw. draw() reads the size when it has to, lets compose() build the lines from the stored
 * facts, notice, message, cursor and page, and compares them with drawn_, which mirrors what the
 * terminal holds. The setters store state and write nothing, so a change shows at the next draw.
 * The SIGWINCH flag and the saved earlier action belong to the whole process, not to one Screen.
 * scroll_page() depends on page_room_, which composing a page records.
 */
#include "screen.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "keys.h"

namespace {

// The terminal's own buffer for the screen, so the shell's text is untouched after it.
constexpr const char* ENTER_TEXT = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
// Undoes what ENTER_TEXT sets, the buffer switch last; a mode added there needs its reset here.
constexpr const char* LEAVE_TEXT = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char* REVERSE = "\x1b[7m";
constexpr const char* PLAIN = "\x1b[0m";
constexpr const char* CLEAR_TO_END = "\x1b[K";
constexpr const char* HINT =
    "Space pause  Left/Right position  n/p file  m/s/u mute  i/t names/text  ? keys  q quit";
constexpr uint64_t MESSAGE_NS = 6'000'000'000;
constexpr uint64_t DRAW_INTERVAL_NS = 50'000'000;
constexpr unsigned METER_WIDTH_MAX = 48;
// The meter spans 48 dB up to a voice's loudest, half of the card's full scale.
constexpr double METER_TOP_DB = -6.0;
constexpr double METER_RANGE_DB = 48.0;
constexpr unsigned DEFAULT_WIDTH = 80;
constexpr unsigned DEFAULT_HEIGHT = 24;

// Of a type a signal handler may write: the handler sets the flag and leaves the ioctl and the
// redraw to draw().
volatile sig_atomic_t resized = 1;  // the first draw reads the size
struct sigaction previous_winch{};

void note_resize(int) { resized = 1; }

// The monotonic clock, so setting the system time neither stretches a message nor holds back a
// redraw.
uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(ts.tv_nsec);
}

// Writes the whole text even when the terminal takes it in pieces: done counts the bytes gone out,
// and an interrupted call is repeated from there.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal gone: nothing more to show
    done += static_cast<size_t>(n);
  }
}

std::string two_digits(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u", value);
  return text;
}

// Fields of the status line in the order shown, each with the rank in which it gives way when the
// terminal is too narrow (the highest rank first).
struct Field {
  std::string text;
  // The state and the clock have rank 0, so they are the two left when the rest has gone.
  int rank;
};

}  // namespace

Screen::Screen(int fd) : fd_(fd) {
  struct sigaction action{};
  action.sa_handler = note_resize;
  sigemptyset(&action.sa_mask);
  // Calls that can be restarted resume after a resize instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &previous_winch);
}

// Gives back the earlier SIGWINCH action but does not write leave_text(); the terminal stays as it
// is.
Screen::~Screen() { sigaction(SIGWINCH, &previous_winch, nullptr); }

const char* Screen::leave_text() { return LEAVE_TEXT; }

// The page's scroll position is kept from the song before; add_page_lines() limits it when the new
// song has fewer lines.
void Screen::show_song(const SongFacts& facts, unsigned file_number, unsigned file_count) {
  facts_ = facts;
  file_number_ = file_number;
  file_count_ = file_count;
}

void Screen::show_message(const std::string& text) {
  message_ = text;
  message_until_ns_ = monotonic_ns() + MESSAGE_NS;
}

void Screen::show_notice(const std::string& text) { notice_ = text; }

void Screen::set_channel_cursor(uint8_t channel) { cursor_ = channel; }

void Screen::toggle_help() { help_ = !help_; }

// Asking for the page that is up goes back to the channels, asking for the other one switches to
// it; either way the scroll starts at the top.
void Screen::toggle_page(Page page) {
  page_ = page_ == page ? Page::channels : page;
  page_top_ = 0;
}

// With 30 lines and room for 10 the last top is 20: from 18, 5 down stops at 20 and 25 up stops at
// 0. Taking the smaller amount off keeps the unsigned position from wrapping below zero.
void Screen::scroll_page(int lines) {
  const size_t count = page_lines().size();
  const size_t last_top = count > page_room_ ? count - page_room_ : 0;
  page_top_ = lines < 0 ? page_top_ - std::min<size_t>(page_top_, static_cast<size_t>(-lines))
                        : std::min(page_top_ + static_cast<size_t>(lines), last_top);
}

std::vector<std::string> Screen::page_lines() const {
  const bool names = page_ == Page::names;
  // At 80 columns the message wraps at 75, so with the indent a line stays clear of the cut
  // compose() makes. The width is at least 1 because wrapped_lines() gives nothing for 0, which
  // would read as a song without a message.
  std::vector<std::string> page = names ? facts_.names : wrapped_lines(facts_.message, width_ > 5 ? width_ - 5 : 1);
  for (std::string& line : page) line = "  " + line;
  if (page.empty()) page.push_back(names ? "  The song names no instruments or samples." : "  The song has no message.");
  return page;
}

// Clearing entered_ makes the next draw enter the buffer and ask for the size again; rows
// remembered in drawn_ would otherwise be skipped as still on the terminal.
void Screen::forget_drawn() {
  entered_ = false;
  drawn_.clear();
}

std::string Screen::status_line(const host::EngineStatus& s, uint64_t elapsed_ticks) const {
  const char* state = s.paused ? "PAUSED" : "PLAYING";
  std::vector<Field> fields = {
      {state, 0},
      {clock_text(elapsed_ticks) + "/" + length_text(facts_.length), 0},
      {"pos " + two_digits(static_cast<unsigned>(std::max<int16_t>(s.position, 0))) + "/" +
           two_digits(s.order_count),
       1},
      {"pat " + two_digits(s.pattern), 5},
      {"row " + two_digits(s.row) + "/" + two_digits(s.row_count), 2},
      {"speed " + std::to_string(s.speed), 6},
      {"bpm " + std::to_string(s.tempo), 4},
      {std::string("loop ") + (s.looping ? "on" : "off"), 3},
  };
  // Goes in after the clock. It shares rank 3 with the loop field, and as max_element returns the
  // first of equals, it is dropped before that one.
  if (s.subsong_count > 1) {
    fields.insert(fields.begin() + 2, Field{"subsong " + std::to_string(s.subsong) + " (0-" +
                                                std::to_string(s.subsong_count - 1) + ")", 3});
  }
  const auto length = [&] {
    size_t n = 0;
    for (const Field& f : fields) n += f.text.size() + 2;
    return n;
  };
  // The text must stay below the width, as compose() cuts at the last column. A line of 78
  // characters on 60 columns loses "speed 6" (69 left), "pat 05" (61), then "bpm 125" (52).
  while (length() >= width_ && fields.size() > 2) {
    auto first_to_go =
        std::max_element(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.rank < b.rank; });
    fields.erase(first_to_go);
  }
  std::string line;
  for (const Field& f : fields) line += " " + f.text + " ";
  return line;
}

std::string Screen::card_line(const host::EngineStatus& s) const {
  std::string line = "  card: " + std::to_string(s.active_voices) + " voices active, output " +
                     std::to_string(s.output_rate_hz) + " Hz";
  char gain[32];
  // The sign is printed for a raise too: "+3 dB", "-4.5 dB", "+0 dB".
  std::snprintf(gain, sizeof gain, "; gain %+g dB", s.gain_db);
  line += gain;
  if (s.frames_dropped) line += ", " + std::to_string(s.frames_dropped) + " frames dropped (the host fell behind)";
  return line;
}

std::string Screen::channel_line(const host::EngineStatus& s, uint8_t c) const {
  const host::ChannelStatus& ch = s.channels[c];
  char head[32];
  std::snprintf(head, sizeof head, "%c%3u  %s  ", c == cursor_ ? '>' : ' ', static_cast<unsigned>(c + 1),
                note_text(ch.note).c_str());
  std::string line = head;
  line += ch.instrument ? two_digits(ch.instrument) : "--";
  line += "  vol " + two_digits(ch.volume) + "  ";
  if (ch.muted) return line + "muted";
  // What the voice sounded like in the card's output since the last draw, not its volume setting.
  const double db = host::peak_db(ch.peak);
  char level[16];
  if (ch.peak > 0) {
    std::snprintf(level, sizeof level, "%5.0f dB ", db);
  } else {
    // Nine characters like the dB text, so the meter starts in the same column for a silent voice.
    std::snprintf(level, sizeof level, "%8s ", "silent");
  }
  line += level;
  // Three columns go to the two bars and the free last column: with 32 characters before it on 80
  // columns, the meter gets 45.
  const unsigned room = width_ > line.size() + 3 ? static_cast<unsigned>(width_ - line.size() - 3) : 0;
  const unsigned meter = std::min(room, METER_WIDTH_MAX);
  const double share = std::clamp((db - (METER_TOP_DB - METER_RANGE_DB)) / METER_RANGE_DB, 0.0, 1.0);
  // The scale runs from -54 to -6 dB: a peak of -30 dB is a share of 0.5 and lights 24 of 48
  // cells. The 0.5 added rounds to the nearest cell.
  const auto lit = static_cast<unsigned>(share * meter + 0.5);
  return line + "|" + std::string(lit, '#') + std::string(meter - lit, ' ') + "|";
}

std::vector<std::string> Screen::compose(const host::EngineStatus& s, uint64_t elapsed_ticks, size_t* status_row) const {
  std::string file = "tonvek-play  " + facts_.file;
  if (file_count_ > 1) file += "  (" + std::to_string(file_number_) + " of " + std::to_string(file_count_) + ")";
  std::string about = facts_.format;
  if (!facts_.tracker.empty()) about += " (" + facts_.tracker + ")";
  about += ", " + std::to_string(facts_.channels) + " channels, " + std::to_string(facts_.instruments) +
           " instruments, " + std::to_string(facts_.positions) + " positions";
  const std::string status = status_line(s, elapsed_ticks);
  std::vector<std::string> top = {file, "  " + facts_.title, "  " + about, "", status, card_line(s)};
  if (!notice_.empty()) top.push_back("  " + notice_);
  top.push_back("");
  const bool message_shown = !message_.empty() && monotonic_ns() < message_until_ns_;
  std::vector<std::string> bottom = {message_shown ? message_ : HINT};
  // A short terminal gives up the blank lines first, then the details about the song and the
  // card, then the hint, to keep room for the channels (or the keys).
  size_t key_lines = 1;
  for (const char* const* k = KEY_HELP_LINES; *k; ++k) ++key_lines;
  const size_t wanted = help_ ? key_lines : std::max<size_t>(s.channel_count, 1);
  // A page needs no more room than the channels it covers: it scrolls.
  const auto room = [&] { return height_ > top.size() + bottom.size() ? height_ - top.size() - bottom.size() : 0; };
  // room() counts top and bottom anew at each call. On 24 rows with 7 lines above and 1 below, 16
  // are free; 17 channels cost one blank line and the other stays.
  for (auto blank = std::find(top.begin(), top.end(), ""); room() < wanted && blank != top.end();
       blank = std::find(top.begin(), top.end(), "")) {
    top.erase(blank);
  }
  if (room() < std::min<size_t>(wanted, 3)) {
    // Keeps the file's line, which is first, and the status line, known by its text; the notice
    // goes with the rest.
    top.erase(std::remove_if(top.begin() + 1, top.end(), [&](const std::string& line) { return line != status; }),
              top.end());
  }
  if (room() < 1) bottom.clear();

  *status_row = static_cast<size_t>(std::find(top.begin(), top.end(), status) - top.begin());
  std::vector<std::string> lines = top;
  if (help_) {
    lines.push_back("Keys:");
    for (const char* const* k = KEY_HELP_LINES; *k && lines.size() < top.size() + room(); ++k) {
      lines.push_back(std::string("  ") + *k);
    }
  } else if (page_ != Page::channels) {
    add_page_lines(lines, room());
  } else {
    // More channels than lines: a window that holds the cursor, and a line saying how many are out of it.
    const size_t count = s.channel_count;
    const size_t lines_free = room();
    const size_t window = count <= lines_free ? count : (lines_free > 0 ? lines_free - 1 : 0);
    // 32 channels on 17 free lines: one line goes to the count, leaving a window of 16. With the
    // cursor at index 20 it starts at 5 and ends at 20, the cursor on its last line.
    const size_t first = window > 0 && cursor_ >= window ? std::min<size_t>(cursor_ - window + 1, count - window) : 0;
    for (size_t c = first; c < first + window; ++c) lines.push_back(channel_line(s, static_cast<uint8_t>(c)));
    if (window < count && lines_free > 0) {
      lines.push_back("  and " + std::to_string(count - window) + " more channels (Up/Down)");
    }
  }
  // The bottom line sits at the terminal's last row.
  while (!bottom.empty() && lines.size() + bottom.size() < height_) lines.push_back("");
  lines.insert(lines.end(), bottom.begin(), bottom.end());
  for (std::string& line : lines) {
    // The last column stays free: a full line would leave the cursor on it, and the clear that
    // draw() sends next could wipe the last character.
    if (line.size() >= width_) line.resize(width_ > 0 ? width_ - 1 : 0);
  }
  return lines;
}

void Screen::add_page_lines(std::vector<std::string>& lines, size_t room) const {
  if (room == 0) return;
  const std::vector<std::string> page = page_lines();
  const std::string title = page_ == Page::names ? "Instruments and samples" : "Message";
  // The scroll position stops where the page's last line is in view.
  const size_t shown = room - 1;
  // Kept for scroll_page(), which works out the furthest position from it between draws.
  page_room_ = shown;
  // 40 lines in a room of 11 leave 10 under the heading, so the top stops at 30 and the heading
  // says 31-40 of 40.
  const size_t top = std::min(page_top_, page.size() > shown ? page.size() - shown : 0);
  const size_t end = std::min(page.size(), top + shown);
  std::string head = title;
  if (page.size() > shown) {
    head += " (" + std::to_string(top + 1) + "-" + std::to_string(end) + " of " + std::to_string(page.size()) +
            ", Up/Down)";
  }
  lines.push_back(head + ":");
  lines.insert(lines.end(), page.begin() + static_cast<long>(top), page.begin() + static_cast<long>(end));
}

bool Screen::due() const { return monotonic_ns() - drawn_ns_ >= DRAW_INTERVAL_NS; }

void Screen::draw(const host::EngineStatus& s, uint64_t elapsed_ticks) {
  drawn_ns_ = monotonic_ns();
  std::string out;
  if (resized || !entered_) {
    winsize size{};
    // Some terminals answer with a size of zero, which is treated like no answer.
    const bool known = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0;
    width_ = known ? size.ws_col : DEFAULT_WIDTH;
    height_ = known ? size.ws_row : DEFAULT_HEIGHT;
    resized = 0;
    out += entered_ ? "\x1b[H\x1b[2J" : ENTER_TEXT;
    entered_ = true;
    drawn_.clear();
  }
  size_t status_row = 0;
  const std::vector<std::string> lines = compose(s, elapsed_ticks, &status_row);
  for (size_t row = 0; row < std::max(lines.size(), drawn_.size()); ++row) {
    // A row the new frame no longer has becomes an empty line, so its old text is cleared.
    const std::string& line = row < lines.size() ? lines[row] : std::string();
    if (row < drawn_.size() && drawn_[row] == line) continue;
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    if (row == status_row) {
      out += REVERSE + line + PLAIN;
    } else {
      out += line;
    }
    out += CLEAR_TO_END;
  }
  drawn_ = lines;
  // The frame goes out as one text, and an unchanged one costs no write.
  if (!out.empty()) write_all(fd_, out);
}
