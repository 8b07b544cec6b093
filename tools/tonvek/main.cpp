// tonvek: the system's own program (banner, "testmod.uni" from the current folder, any key quits, the
// error line) on the emulated PC and GUS, in real time, its sound to the sink TONVEK_AUDIO names.
#include <cstdio>
#include <memory>

#include "host/card_settings.h"
#include "host/engine.h"
#include "host/messages.h"
#include "host/sink.h"
#include "host/wav_sink.h"

int main() {
  audio::print_messages_to_stderr("tonvek");
  // A signal that ends the program leaves a complete WAV file; the key wait restores the
  // terminal first and hands the signal on.
  audio::wav_finalize_on_terminating_signals();
  audio::CardSettings card_settings;
  if (!audio::card_settings_from_environment(&card_settings)) return 1;
  std::unique_ptr<audio::AudioSink> sink = audio::make_sink_from_environment();
  if (!sink) return 1;

  host::Engine engine(card_settings, *sink, audio::Pacing::real_time);
  const int code = engine.run_program();
  if (!engine.finish_output()) std::fputs("tonvek: the audio output failed\n", stderr);
  const host::EngineStatus& status = engine.status();
  if (status.frames_dropped > 0) {
    std::fprintf(stderr, "tonvek: %llu frames of the card's output were dropped (the host fell behind)\n",
                 static_cast<unsigned long long>(status.frames_dropped));
  }
  return code;
}
