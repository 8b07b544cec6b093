/*
 * Turns a sink specification string into an open AudioSink. parse_sink_spec fills a SinkSpec from
 * the text, and make_sink then switches on its kind and calls the matching opener, so a test can
 * pass its own SinkOpeners. Failure to open falls back to a NullSink just when no value was given;
 * a sink asked for by name gives a message and null instead.
 */
#include "host/sink.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/alsa_sink.h"
#include "host/wav_sink.h"
#include "host/messages.h"

namespace audio {

namespace {

inline constexpr std::string_view ALSA_WORD = "alsa";
inline constexpr std::string_view NULL_WORD = "null";
inline constexpr std::string_view ALSA_PREFIX = "alsa:";
inline constexpr std::string_view WAV_PREFIX = "wav:";
inline constexpr const char* VALID_FORMS = "alsa, alsa:DEVICE, wav:PATH or null";

void report(const std::string& line) { host_message("%s", line.c_str()); }

}  // namespace

bool NullSink::write(const int16_t*, size_t count) {
  frames_written_ += count;
  return true;
}

bool parse_sink_spec(const char* value, SinkSpec* spec, std::string* error) {
  *spec = SinkSpec{};
  if (!value) return true;
  const std::string_view v(value);
  // Set before the form is checked, so any non-null value counts as a choice and loses make_sink's
  // silent fallback.
  spec->chosen = true;
  if (v == ALSA_WORD) return true;
  if (v == NULL_WORD) {
    spec->kind = SinkKind::null;
    spec->target.clear();
    return true;
  }
  // Only the prefix is cut off, so "alsa:hw:0" gives the target "hw:0". A bare "alsa:" fails the
  // size test and ends at the error below.
  if (v.starts_with(ALSA_PREFIX) && v.size() > ALSA_PREFIX.size()) {
    spec->target = std::string(v.substr(ALSA_PREFIX.size()));
    return true;
  }
  if (v.starts_with(WAV_PREFIX) && v.size() > WAV_PREFIX.size()) {
    spec->kind = SinkKind::wav;
    spec->target = std::string(v.substr(WAV_PREFIX.size()));
    return true;
  }
  *error = std::string(AUDIO_ENV_NAME) + "=\"" + std::string(v) + "\" is not a sink; use " + VALID_FORMS;
  return false;
}

SinkOpeners default_sink_openers() {
  SinkOpeners o;
  o.open_alsa = [](const std::string& device, std::string* error) -> std::unique_ptr<AudioSink> {
    return AlsaSink::open(device, error);
  };
  o.open_wav = [](const std::string& path, std::string* error) -> std::unique_ptr<AudioSink> {
    // The empty list means no files are protected from being overwritten on this route.
    return open_wav_output(path, {}, error);
  };
  return o;
}

std::unique_ptr<AudioSink> make_sink(const char* value, const SinkOpeners& openers) {
  SinkSpec spec;
  std::string error;
  if (!parse_sink_spec(value, &spec, &error)) {
    report(error);
    return nullptr;
  }
  std::unique_ptr<AudioSink> sink;
  switch (spec.kind) {
    case SinkKind::null:
      return std::make_unique<NullSink>();
    case SinkKind::wav:
      sink = openers.open_wav(spec.target, &error);
      break;
    case SinkKind::alsa:
      sink = openers.open_alsa(spec.target, &error);
      if (!sink && !spec.chosen) {
        report("no sound device (" + error + "), so the audio is discarded; set " + AUDIO_ENV_NAME + " to " +
               VALID_FORMS);
        return std::make_unique<NullSink>();
      }
      break;
  }
  if (!sink) report(error);
  return sink;
}

std::unique_ptr<AudioSink> make_sink_from_environment() { return make_sink(std::getenv(AUDIO_ENV_NAME)); }

}  // namespace audio
