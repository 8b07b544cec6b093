/*
 * Checks the path from an audio setting string to an open sink, one layer at a time. The string is
 * first parsed into a kind and a target, then turned into a sink through openers that are faked
 * here, so every outcome can be forced without a sound device. Messages travel through one
 * process-wide handler, which the cases set before they provoke any output. The last two tests
 * leave the fakes behind and open ALSA itself, once with a device name that must fail and once
 * with ALSA's null device.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/alsa_sink.h"
#include "host/messages.h"
#include "host/sink.h"

namespace {

using audio::AudioSink;
using audio::SinkKind;
using audio::SinkSpec;

// An unset value and an empty one are different inputs: nullptr means the default device, while ""
// is refused like any other unknown form. Matching is exact, so a capital letter or a leading
// space is enough for a refusal.
TEST(SinkSpec, ParsesEveryFormAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool ok;
    SinkKind kind;
    const char* target;
  };
  // In the refused rows kind and target are only filler: the loop compares them solely when
  // parsing succeeds.
  const Case cases[] = {
      {nullptr, true, SinkKind::alsa, "default"},  // unset: the default device
      {"alsa", true, SinkKind::alsa, "default"},
      {"alsa:hw:1,0", true, SinkKind::alsa, "hw:1,0"},  // only the first colon separates
      {"wav:out.wav", true, SinkKind::wav, "out.wav"},
      {"wav:/tmp/a:b.wav", true, SinkKind::wav, "/tmp/a:b.wav"},
      {"null", true, SinkKind::null, ""},
      {"", false, {}, ""},
      {"alsa:", false, {}, ""},
      {"wav:", false, {}, ""},
      {"ALSA", false, {}, ""},
      {"wav", false, {}, ""},
      {"null:x", false, {}, ""},
      {" alsa", false, {}, ""},
      {"pulse", false, {}, ""},
  };
  for (const Case& c : cases) {
    SinkSpec spec;
    std::string error;
    const bool ok = audio::parse_sink_spec(c.value, &spec, &error);
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(ok, c.ok) << what;
    if (ok) {
      EXPECT_EQ(spec.kind, c.kind) << what;
      EXPECT_EQ(spec.target, c.target) << what;
      // chosen is what tells "alsa" from no value at all, since both give the same kind and
      // target. make_sink treats the two differently when the device fails.
      EXPECT_EQ(spec.chosen, c.value != nullptr) << what;
    } else {
      EXPECT_NE(error.find("TONVEK_AUDIO"), std::string::npos) << error;
      EXPECT_NE(error.find("wav:PATH"), std::string::npos) << error;
    }
  }
}

// A stand-in for the real sinks, remembering what it was opened with.
class FakeSink : public AudioSink {
 public:
  explicit FakeSink(std::string name) : name(std::move(name)) {}
  bool write(const int16_t*, size_t) override { return true; }
  bool finish() override { return true; }
  std::string name;
};

// Holds both the script for the fake openers and the record of their calls. The openers write to
// it by reference, so it must outlive them.
struct OpenerLog {
  std::vector<std::string> calls;
  bool alsa_works = true;
  bool wav_works = true;
};

audio::SinkOpeners fake_openers(OpenerLog& log) {
  audio::SinkOpeners o;
  // The sink gets the same text as the logged call, which lets a case check both which opener ran
  // and that its sink is the one handed back.
  o.open_alsa = [&log](const std::string& device, std::string* error) -> std::unique_ptr<AudioSink> {
    log.calls.push_back("alsa " + device);
    if (log.alsa_works) return std::make_unique<FakeSink>("alsa " + device);
    *error = "cannot open ALSA device \"" + device + "\": No such file or directory";
    return nullptr;
  };
  o.open_wav = [&log](const std::string& path, std::string* error) -> std::unique_ptr<AudioSink> {
    log.calls.push_back("wav " + path);
    if (log.wav_works) return std::make_unique<FakeSink>("wav " + path);
    *error = "cannot create WAV file \"" + path + "\": Permission denied";
    return nullptr;
  };
  return o;
}

TEST(MakeSink, ChoosesTheSinkAndSaysWhyWhenItCannot) {
  struct Case {
    const char* value;
    bool alsa_works;
    bool wav_works;
    const char* opened;       // the opener call made, "" for none
    const char* result;       // "fake NAME", "null" or "none"
    const char* stderr_has;   // "" when standard error stays silent
  };
  const Case cases[] = {
      {nullptr, true, true, "alsa default", "fake alsa default", ""},
      // The one fallback: unset and no device.
      {nullptr, false, true, "alsa default", "null", "TONVEK_AUDIO"},
      {"alsa", true, true, "alsa default", "fake alsa default", ""},
      {"alsa:hw:2", true, true, "alsa hw:2", "fake alsa hw:2", ""},
      // Asked for by name: a failure is the caller's to refuse, never the null sink.
      {"alsa", false, true, "alsa default", "none", "cannot open ALSA device \"default\""},
      {"alsa:hw:2", false, true, "alsa hw:2", "none", "\"hw:2\""},
      {"wav:x.wav", true, true, "wav x.wav", "fake wav x.wav", ""},
      {"wav:x.wav", true, false, "wav x.wav", "none", "Permission denied"},
      {"null", false, false, "", "null", ""},
      {"speakers", true, true, "", "none", "TONVEK_AUDIO=\"speakers\""},
  };
  for (const Case& c : cases) {
    OpenerLog log;
    log.alsa_works = c.alsa_works;
    log.wav_works = c.wav_works;
    // Installs the handler that gives each line its "tonvek: " prefix. Without it the messages
    // would go to whatever handler an earlier test left, or nowhere.
    audio::print_messages_to_stderr("tonvek");
    testing::internal::CaptureStderr();
    std::unique_ptr<AudioSink> sink = audio::make_sink(c.value, fake_openers(log));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(log.calls.empty() ? "" : log.calls[0], c.opened) << what;
    // One call at most, so a failed opener is neither retried nor followed by the other kind.
    EXPECT_LE(log.calls.size(), 1u) << what;
    std::string result = "none";
    // dynamic_cast of a null pointer gives null, so when make_sink returns nothing both casts fail
    // and result stays "none".
    if (auto* fake = dynamic_cast<FakeSink*>(sink.get())) result = "fake " + fake->name;
    if (dynamic_cast<audio::NullSink*>(sink.get())) result = "null";
    EXPECT_EQ(result, c.result) << what;
    if (*c.stderr_has) {
      EXPECT_NE(err.find(c.stderr_has), std::string::npos) << what << ": " << err;
      // One line, and it says which program speaks.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
      EXPECT_EQ(err.rfind("tonvek: ", 0), 0u) << err;
    } else {
      EXPECT_EQ(err, "") << what;
    }
  }
}

TEST(HostMessages, GoToTheProgramsHandlerAndAreDroppedWithoutOne) {
  // The handler outlives a test, so one set earlier in the same process has to be cleared before
  // silence can be checked.
  audio::set_message_handler(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio::make_sink("bogus"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library prints nothing itself";
  std::string seen;
  // The lambda captures nothing and so converts to a plain function pointer; the string to fill
  // travels through the context pointer instead.
  audio::set_message_handler([](void* context, const char* m) { *static_cast<std::string*>(context) += m; }, &seen);
  EXPECT_EQ(audio::make_sink("bogus"), nullptr);
  EXPECT_NE(seen.find("bogus"), std::string::npos) << seen;
  // The handler still points at the local string seen, so it must be removed before the test
  // returns.
  audio::set_message_handler(nullptr, nullptr);
}

TEST(AlsaSink, NamesTheDeviceThatDoesNotOpen) {
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio::AlsaSink::open("tonvek-no-such-device", &error), nullptr);
  // alsa-lib's own complaints stay off standard error; the caller reports error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(error.find("\"tonvek-no-such-device\""), std::string::npos) << error;
}

TEST(AlsaSink, PlaysAndDrainsOnAlsasNullDevice) {
  std::string error;
  auto sink = audio::AlsaSink::open("null", &error);
  if (!sink) GTEST_SKIP() << "no ALSA null device here: " << error;
  EXPECT_TRUE(sink->paces_real_time());
  // write counts stereo frames, not values: 441 frames need 2 * 441 = 882 samples.
  std::vector<int16_t> frames(2 * 441, 100);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(sink->write(frames.data(), 441));
  EXPECT_TRUE(sink->finish());
  // After finish the sink takes no more frames and has to say so by returning false.
  EXPECT_FALSE(sink->write(frames.data(), 441));
}

}  // namespace
