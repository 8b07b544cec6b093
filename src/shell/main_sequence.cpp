/*
 * Starts playback, waits for a key only if the song is playing, and passes the stage reached to
 * playback_end even after a failure.
 */
#include "shell/main_sequence.h"

#include "platform/keyboard.h"
#include "shell/playback.h"
#include "base/services.h"

namespace {
constexpr const char* PLAYING_TEXT = "Playing module - press any key to quit\r\n";
}  // namespace

void main_sequence() {
  const PlaybackStage stage = playback_begin(PlaybackOptions{});
  if (stage == PlaybackStage::PLAYING) {
    print_text(PLAYING_TEXT);
    dos_read_key();  // the character is discarded
  }
  playback_end(stage);
}
