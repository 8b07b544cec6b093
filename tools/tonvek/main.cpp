// Process entry of the tonvek program: builds the emulated PC with its GUS card and audio output,
// then runs the system's own program on it in real time.
#include <cstdio>
#include <memory>

#include "host/audio_output.h"
#include "host/card_settings.h"
#include "host/card_source.h"
#include "host/sink.h"
#include "host/wav_sink.h"
#include "machine/gus_card.h"
#include "machine/pacing.h"
#include "machine/pc.h"
#include "shell/program.h"

int main() {
  // A signal that ends the program leaves a complete WAV file; the key wait restores the
  // terminal first and hands the signal on.
  audio::wav_finalize_on_terminating_signals();
  audio::CardSettings card_settings;
  if (!audio::card_settings_from_environment(&card_settings)) return 1;
  std::unique_ptr<audio::AudioSink> sink = audio::make_sink_from_environment();
  if (!sink) return 1;

  machine::Pc pc;
  machine::MachineScope scope(pc.machine());
  machine::GusCard card(pc.machine(), card_settings.base_port, card_settings.dram_kb);
  audio::CardSource source(card);
  audio::AudioPump pump(source, *sink);
  audio::AudioPacer pacer(pump, audio::Pacing::real_time);
  machine::set_time_pacer(&pacer);

  const int code = program_main();

  machine::set_time_pacer(nullptr);
  pump.pump_to(pc.machine().now());
  if (!pump.finish()) std::fputs("tonvek: the audio output failed\n", stderr);
  return code;
}
