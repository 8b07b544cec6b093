/*
 * Turns a module file into the bytes of a UNI file in memory. uni_convert_handle runs the ordinary
 * load with a capturing driver in place, whose capture_load stores each sample in
 * loader_state().captured_samples and hands back its index as the handle. The samples are then
 * collected in instrument order, narrow_module strips what a UNI file cannot hold and notes each
 * loss, and uni_encode writes the result. Order matters: the song is scanned before its tracks are
 * narrowed, and the module flags are cleared last, since the scans and the opcode lengths depend
 * on them.
 */
#include "loader/uni_convert.h"

#include <utility>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"
#include "loader/uni_writer.h"

namespace {

constexpr uint32_t CAPTURE_PIECE = 1024;  // bytes per stream read, as the GUS driver uploads
// How the sample bytes were packed in the source file. Capture asks the stream for plain signed
// data, so uni_convert_handle clears these bits afterwards.
constexpr uint16_t PLAIN_SOURCE_BITS = SAMPLE_DELTA | SAMPLE_ADPCM4 | SAMPLE_IT_PACKED | SAMPLE_IT_DOUBLE_DELTA;

// The loop positions are ignored; only the data is kept. The returned handle is an index into
// captured_samples, which uni_convert_handle relies on to find the bytes again.
int16_t capture_load(int16_t file, uint32_t length, uint32_t, uint32_t, uint16_t flags) {
  std::vector<std::vector<uint8_t>>& captured = loader_state().captured_samples;
  // Handles are int16_t and -1 means failure, so the list stops at 32767 entries, the last of them
  // index 32766.
  if (captured.size() >= static_cast<size_t>(INT16_MAX)) {
    error_state().last_error = error_text[ERROR_OUT_OF_HANDLES];
    return -1;
  }
  // length counts sample points, so 16-bit data takes twice the bytes; the sum is 64-bit so that
  // doubling a large length cannot wrap.
  const uint64_t bytes = static_cast<uint64_t>(length) * ((flags & SAMPLE_16BIT) ? 2 : 1);
  std::vector<uint8_t> data(bytes);
  // The second set of flags is the wanted output: the same width as the source, but signed.
  sample_stream_open(file, flags, static_cast<uint16_t>((flags & SAMPLE_16BIT) | SAMPLE_SIGNED));
  // 2500 bytes are read as 1024, 1024 and 452. A length of zero reads nothing and still stores an
  // empty entry, so it too gets a valid handle.
  for (uint64_t done = 0; done < bytes; done += CAPTURE_PIECE) {
    const uint64_t piece = bytes - done < CAPTURE_PIECE ? bytes - done : CAPTURE_PIECE;
    sample_stream_read(data.data() + done, static_cast<uint32_t>(piece));
  }
  captured.push_back(std::move(data));
  return static_cast<int16_t>(captured.size() - 1);
}

// Nothing is released per handle: the buffers stay in captured_samples until uni_convert_handle
// clears the list.
void capture_unload(uint16_t) {}
uint16_t capture_yes() { return 1; }
void capture_nothing() {}

constexpr SoundDriver CAPTURE_DRIVER = {nullptr,        "Capture",     "1.0",           capture_yes,
                              capture_load,   capture_unload, capture_yes,    capture_nothing,
                              capture_nothing, capture_nothing, capture_nothing,
                              nullptr,        nullptr};

// Takes the wide effects out of a track in place (entries only shrink) and reports each one.
void narrow_track(uint8_t* track, uint16_t module_flags) {
  // Reading and writing share one buffer. out never passes the read position, because each step
  // writes at most as many bytes as it has read.
  uint8_t* out = track;
  for (const uint8_t* entry = track; *entry != 0;) {
    // The length includes the header byte itself. Length and repeat are taken out now because the
    // header may be overwritten in place below.
    const uint8_t length = *entry & ROW_LENGTH_MASK;
    const uint8_t repeat = *entry & static_cast<uint8_t>(~ROW_LENGTH_MASK);
    const uint8_t* end = entry + length;
    uint8_t* header = out++;
    for (const uint8_t* p = entry + 1; p < end;) {
      const uint8_t opcode = *p++;
      const uint16_t args = opcode_arguments(opcode, module_flags);
      if (opcode > OPCODE_LAST_EFFECT && args) {
        // A UNI file has no pitch-pan separation nor duplicate check: the pattern's note means nothing there.
        if (opcode_effect(opcode) != EFFECT_KEYBOARD_SHIFT) {
          report_note("effect %s dropped: a UNI file cannot hold it", wide_effect_name(opcode_effect(opcode)));
        }
        // Steps over the arguments as well; left behind, they would be read as opcodes.
        p += args;
        continue;
      }
      *out++ = opcode;
      // The bound on p stops an opcode whose arguments are cut short from running into the next
      // entry.
      for (uint16_t i = 0; i < args && p < end; ++i) *out++ = *p++;
    }
    *header = static_cast<uint8_t>(repeat | (out - header));
    // Goes by the old length, not the new header: an entry of 7 bytes that loses an opcode with
    // one argument is written as 5, yet the next one still starts 7 bytes on.
    entry = end;
  }
  *out = 0;
}

// What one row entry holds of a row delay, a move (jump or break) and a sample offset.
struct RowHolds {
  // Gathered over all channels of one row, so a delay in one channel and a jump in another count
  // as belonging together.
  bool delay = false, move = false, offset = false, note_delay = false;
};

// Only ever sets flags, so count_rows can call it for channel after channel on the same RowHolds.
void note_row(const uint8_t* entry, uint8_t module_flags, RowHolds* holds) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    // Peeks at the first argument without consuming it; 0 when the opcode is the last byte of the
    // entry.
    const uint8_t argument = p < end ? *p : 0;
    const uint8_t effect = opcode_effect(opcode);
    // The high four bits of an extended effect choose the command and the low four its value. A
    // pattern delay of 0 delays nothing and is not counted.
    if (effect == EFFECT_EXTENDED && (argument >> 4) == EXT_PATTERN_DELAY && (argument & 0x0F)) holds->delay = true;
    if (effect == EFFECT_POSITION_JUMP || effect == EFFECT_PATTERN_BREAK) holds->move = true;
    if (effect == EFFECT_SAMPLE_OFFSET) holds->offset = true;
    if (effect == EFFECT_EXTENDED && (argument >> 4) == EXT_NOTE_DELAY) holds->note_delay = true;
    p += opcode_arguments(opcode, module_flags);
  }
}

// Per pattern row: the rows whose move waits for a delay, and those with a sample offset or a
// note delay.
void count_rows(const Module& m, uint32_t* delayed_moves, uint32_t* offsets, uint32_t* note_delays) {
  // Walks the patterns, not the play order, so a pattern played several times is counted once.
  for (uint16_t pattern = 0; pattern < m.pattern_count; ++pattern) {
    for (uint16_t row = 0; row < m.pattern_rows[pattern]; ++row) {
      RowHolds holds;
      for (uint8_t c = 0; c < m.channel_count; ++c) {
        // Tracks are laid out pattern by pattern: with 4 channels, channel 3 of pattern 2 is entry
        // 2 * 4 + 3 = 11.
        const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + c];
        // A track number out of range or a row without an entry counts as empty.
        const uint8_t* entry = t < m.track_count ? track_find_row(m.tracks[t], row) : nullptr;
        if (entry) note_row(entry, m.module_flags, &holds);
      }
      // Each counter rises by at most one per row, however many channels hold the effect.
      if (holds.delay && holds.move) ++*delayed_moves;
      if (holds.offset) ++*offsets;
      if (holds.note_delay) ++*note_delays;
    }
  }
}

// What a song's tracks use that plays otherwise without the trackers' module flags.
struct FlaggedUses {
  bool arpeggio = false;
  bool multi_retrigger = false;
  bool pattern_delay = false;
  // A key-off and a note delay above 0 in the same row entry.
  bool delayed_key_off = false;
  // An instrument number with no note in its entry; a key-off does not count as a note.
  bool lone_instrument = false;
  bool key_off = false;
  bool tone_portamento = false;
  // Kept for the whole song apart from tone_portamento: the portamento target matters only where
  // both occur, though not necessarily in one row.
  bool note_without_portamento = false;
  bool vibrato = false;
  bool ramp_or_square_vibrato = false;
  bool random_wave = false;
  bool portamento_with_instrument = false;  // beside a note
  bool portamento_with_slide = false;
  bool note_cut = false;
  bool tempo_change = false;
  bool slide_up = false;
};

// Set-speed parameters from here on are tempos.
constexpr uint8_t FIRST_SPEED_TEMPO = 32;

// The local flags describe this one entry, while uses gathers over the whole song and is never
// reset here.
void scan_entry(const uint8_t* entry, uint16_t module_flags, FlaggedUses& uses) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  bool key_off = false;
  bool note = false;
  bool instrument = false;
  bool note_delay = false;
  bool portamento = false;
  bool slide = false;
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    const uint8_t arg = p < end ? *p : 0;
    const uint8_t command = arg >> 4;
    // A key-off travels as an argument of the note opcode, so the two are told apart by value.
    if (opcode == OPCODE_NOTE) {
      key_off = key_off || arg == KEY_OFF;
      note = note || arg != KEY_OFF;
    }
    instrument = instrument || opcode == OPCODE_INSTRUMENT;
    portamento = portamento || opcode == effect_opcode(EFFECT_TONE_PORTA) ||
                 opcode == effect_opcode(EFFECT_TONE_PORTA_VOLUME_SLIDE);
    slide = slide || opcode == effect_opcode(EFFECT_FINE_PORTA_UP) || opcode == effect_opcode(EFFECT_FINE_PORTA_DOWN);
    if (opcode == effect_opcode(EFFECT_ARPEGGIO)) uses.arpeggio = uses.arpeggio || arg != 0;
    if (opcode == effect_opcode(EFFECT_RETRIGGER)) uses.multi_retrigger = true;
    uses.vibrato = uses.vibrato || opcode == effect_opcode(EFFECT_VIBRATO) ||
                   opcode == effect_opcode(EFFECT_VIBRATO_VOLUME_SLIDE) || opcode == effect_opcode(EFFECT_FINE_VIBRATO);
    if (opcode == effect_opcode(EFFECT_EXTENDED) && command == EXT_NOTE_CUT) uses.note_cut = true;
    uses.slide_up = uses.slide_up || opcode == effect_opcode(EFFECT_PORTA_UP) ||
                    opcode == effect_opcode(EFFECT_FINE_PORTA_UP) ||
                    (opcode == effect_opcode(EFFECT_EXTENDED) && command == EXT_FINE_PORTA_UP);
    // The set-speed effect counts only from 32 up: 31 is a speed, 32 a tempo.
    uses.tempo_change = uses.tempo_change || opcode == effect_opcode(EFFECT_SET_TEMPO) ||
                        opcode == effect_opcode(EFFECT_TEMPO_SLIDE) ||
                        (opcode == effect_opcode(EFFECT_SET_SPEED_OR_TEMPO) && arg >= FIRST_SPEED_TEMPO);
    // A pattern delay or note delay with value 0 has no effect to lose, so it is left out.
    if (opcode == effect_opcode(EFFECT_EXTENDED) && (arg & 15)) {
      uses.pattern_delay = uses.pattern_delay || command == EXT_PATTERN_DELAY;
      note_delay = note_delay || command == EXT_NOTE_DELAY;
    }
    if (opcode == effect_opcode(EFFECT_EXTENDED) && (command == EXT_VIBRATO_WAVE || command == EXT_TREMOLO_WAVE)) {
      // Only the low two bits pick the shape, so values 1 and 5 both give shape 1.
      const uint8_t shape = arg & 3;
      uses.ramp_or_square_vibrato = uses.ramp_or_square_vibrato || (command == EXT_VIBRATO_WAVE && (shape == 1 || shape == 2));
      uses.random_wave = uses.random_wave || shape == 3;
    }
    p += opcode_arguments(opcode, static_cast<uint8_t>(module_flags));
  }
  // Combinations are judged only after the whole entry is read, since the opcodes may come in any
  // order.
  uses.delayed_key_off = uses.delayed_key_off || (key_off && note_delay);
  uses.lone_instrument = uses.lone_instrument || (instrument && !note);
  uses.key_off = uses.key_off || key_off;
  uses.tone_portamento = uses.tone_portamento || portamento;
  uses.note_without_portamento = uses.note_without_portamento || (note && !portamento);
  uses.portamento_with_instrument = uses.portamento_with_instrument || (portamento && note && instrument);
  uses.portamento_with_slide = uses.portamento_with_slide || (portamento && slide);
}

// Names each tracker's way of playing that the song relies on and a UNI file, without its flag,
// cannot keep.
void report_flagged_uses(const Module& m) {
  FlaggedUses uses;
  for (uint16_t t = 0; t < m.track_count; ++t) {
    if (!m.tracks[t]) continue;
    // A packed entry is scanned once whatever its repeat count, which is enough because only
    // presence is recorded.
    for (const uint8_t* entry = m.tracks[t]; *entry != 0; entry += *entry & ROW_LENGTH_MASK) {
      scan_entry(entry, m.module_flags, uses);
    }
  }
  // A loss is reported only when the song uses the feature and its tracker flag is set; either one
  // alone leaves nothing to lose.
  const uint32_t f = m.tracker_flags;
  if (uses.arpeggio && (f & TRACKER_ARPEGGIO_FROM_PITCH)) {
    report_note("FastTracker 2's arpeggio (its order and pitch) dropped: a UNI file cannot hold it");
  }
  if (uses.multi_retrigger && (f & TRACKER_RETRIGGER_COUNTS_UP)) {
    report_note("FastTracker 2's multi retrigger count dropped: a UNI file cannot hold it");
  }
  if (uses.multi_retrigger && (f & TRACKER_RETRIGGER_SAMPLE_ONLY)) {
    report_note("Impulse Tracker's retrigger of the sample alone dropped: a UNI file cannot hold it");
  }
  if (uses.pattern_delay && (f & TRACKER_DELAY_REPEATS_LATER_TICKS)) {
    report_note("FastTracker 2's pattern delay without first ticks dropped: a UNI file cannot hold it");
  }
  if (uses.delayed_key_off && (f & TRACKER_DELAYED_KEY_OFF)) {
    report_note("FastTracker 2's delayed key-off dropped: a UNI file cannot hold it");
  }
  // True once one instrument has a fadeout but its volume envelope is off; the song must also
  // contain a key-off for the difference to be heard.
  bool fades_without_envelope = false;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    const Instrument& in = m.instruments[i];
    fades_without_envelope = fades_without_envelope || (in.fadeout && !(in.volume_env.flags & ENV_ON));
  }
  if (uses.key_off && fades_without_envelope && (f & TRACKER_FADE_NEEDS_VOLUME_ENVELOPE)) {
    report_note("FastTracker 2's release without a fade where no volume envelope is on dropped: a UNI file "
                "cannot hold it");
  }
  if (uses.tone_portamento && uses.note_without_portamento && (f & TRACKER_PORTA_TARGET_BY_PORTA)) {
    report_note("FastTracker 2's tone portamento target dropped: a UNI file cannot hold it");
  }
  if (uses.ramp_or_square_vibrato && (f & TRACKER_OLD_EFFECTS_VIBRATO_WAVES)) {
    report_note("Impulse Tracker's old-effects vibrato ramp and square dropped: a UNI file cannot hold them");
  }
  if (uses.vibrato && (f & (TRACKER_VIBRATO_RISES_FIRST | TRACKER_VIBRATO_ADVANCES_FIRST))) {
    report_note("Impulse Tracker's vibrato rising first and moving on every tick dropped: a UNI file cannot hold it");
  }
  if (uses.random_wave && (f & TRACKER_RANDOM_WAVEFORM)) {
    report_note("Impulse Tracker's random vibrato and tremolo waveform dropped: a UNI file cannot hold it");
  }
  if (uses.portamento_with_instrument && (f & TRACKER_PORTA_SWITCHES_SAMPLE)) {
    report_note("Impulse Tracker's tone portamento onto another sample dropped: a UNI file cannot hold it");
  }
  if (uses.portamento_with_slide && (f & TRACKER_PORTA_SLIDES_TOGETHER)) {
    report_note("Impulse Tracker's pitch slide beside a tone portamento dropped: a UNI file cannot hold it");
  }
  if (uses.tempo_change && (f & TRACKER_TEMPO_TIMES_ITS_TICK)) {
    report_note("FastTracker 2's and Impulse Tracker's tempo timing the tick that sets it dropped: a UNI file "
                "cannot hold it");
  }
  if (uses.slide_up && (f & TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1)) {
    report_note("FastTracker 2's slide up held at period 1 dropped: a UNI file cannot hold it");
  }
  if (uses.lone_instrument && (f & TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE)) {
    report_note("FastTracker 2's instrument number without a note dropped: a UNI file cannot hold it");
  }
  if (uses.note_cut && (f & TRACKER_CUT_STOPS_NOTE)) {
    report_note("Impulse Tracker's note cut that stops the sample dropped: a UNI file cannot hold it");
  }
  if (uses.lone_instrument && (f & TRACKER_LONE_INSTRUMENT_RESTARTS)) {
    report_note("Impulse Tracker's instrument number without a note restarting an ended note dropped: a UNI file "
                "cannot hold it");
  }
  if (uses.lone_instrument && (f & TRACKER_INSTRUMENT_WAKES_ENDED_NOTE)) {
    report_note("Impulse Tracker's instrument number waking an ended note dropped: a UNI file cannot hold it");
  }
}

// A UNI sample has one loop: a sustain loop alone becomes it (looping after the key is let go
// too); beside a loop it is dropped.
void narrow_sustain_loops(Instrument& ins) {
  for (uint8_t j = 0; j < ins.sample_count; ++j) {
    Sample& s = ins.samples[j];
    // Samples without a sustain loop keep their flags and loop points untouched.
    if (!sample_sustains(s)) continue;
    if (s.flags & SAMPLE_LOOP) {
      report_note("sample sustain loops beside a loop dropped: a UNI file holds one loop");
    } else {
      report_note("sample sustain loops written as loops: a UNI file holds one loop");
      // A sustain loop from 100 to 500 becomes a plain loop from 100 to 500, and its ping-pong
      // direction comes along from sustain_flags.
      s.loop_start = s.sustain_start;
      s.loop_end = s.sustain_end;
      s.flags = static_cast<uint16_t>(s.flags | SAMPLE_LOOP | (s.sustain_flags & SAMPLE_PINGPONG));
    }
    // Cleared in both cases, so the sample leaves here with one loop at most.
    s.sustain_start = s.sustain_end = 0;
    s.sustain_flags = 0;
  }
}

// Brings a module of the wide vocabulary down to what a UNI file holds, saying what is lost.
void narrow_module(Module& m) {
  // Applies to modules without wide effects too, hence its place ahead of the early return. It
  // also comes before the loops below that go by channel_count.
  if (m.channel_count > NARROW_FORMAT_CHANNELS) {
    report_note("channels %u to %u dropped: a UNI file holds %u, one card voice each", NARROW_FORMAT_CHANNELS + 1,
                m.channel_count, NARROW_FORMAT_CHANNELS);
    module_keep_channels(m, NARROW_FORMAT_CHANNELS);
  }
  if (!(m.module_flags & MODULE_WIDE_EFFECTS)) return;
  // Must see the tracks before narrow_track removes opcodes from them.
  report_flagged_uses(m);
  for (uint16_t t = 0; t < m.track_count; ++t) {
    if (m.tracks[t]) narrow_track(m.tracks[t], m.module_flags);
  }
  if (m.initial_global_volume != GLOBAL_VOLUME_FULL) {
    report_note("global volume %u of 64 dropped: a UNI file cannot hold it", m.initial_global_volume);
  }
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    // Calls report_note once for each channel below full, not once for the song.
    if (m.channel_volume_below_full[c]) report_note("channel volumes below 64 dropped: a UNI file cannot hold them");
  }
  if (m.highest_period) report_note("period limits dropped: a UNI file cannot hold them");
  uint32_t delayed_moves = 0, offsets = 0, note_delays = 0;
  // Works on the narrowed tracks but needs module_flags still intact, as note_row measures opcodes
  // by them.
  count_rows(m, &delayed_moves, &offsets, &note_delays);
  // One call per row counted: 3 rows with note delays give 3 calls, or none when the module does
  // not carry late delays.
  for (uint32_t n = m.late_delays_carry ? note_delays : 0; n > 0; --n) {
    report_note("a note delayed past its row never sounds: a UNI file cannot hold ProTracker's carry to the next row");
  }
  for (uint32_t n = (m.module_flags & MODULE_DELAY_HOLDS_MOVES) ? delayed_moves : 0; n > 0; --n) {
    report_note("a jump or break beside a row delay leaves after its first pass: a UNI file cannot hold the wait");
  }
  for (uint32_t n = (m.module_flags & MODULE_PROTRACKER_OFFSETS) ? offsets : 0; n > 0; --n) {
    report_note("a sample offset starts only the note beside it: a UNI file cannot hold ProTracker's moving start");
  }
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    if (m.instruments[i].auto_vibrato.depth) {
      report_note("instrument auto-vibrato dropped: a UNI file cannot hold it");
    }
    if (m.instruments[i].new_note_action != NOTE_ACTION_CUT || m.instruments[i].duplicate_check) {
      report_note("new-note actions and duplicate checks dropped: a UNI file cannot hold them");
    }
    narrow_sustain_loops(m.instruments[i]);
    uint8_t& panning_flags = m.instruments[i].panning_env.flags;
    if (panning_flags & ENV_SUSTAIN_OUTLASTS_RELEASE) {
      report_note("FastTracker 2's panning sustain outlasting the release dropped: a UNI file cannot hold it");
      // Takes off this one flag and leaves the rest of the panning envelope as it was.
      panning_flags = static_cast<uint8_t>(panning_flags & ~ENV_SUSTAIN_OUTLASTS_RELEASE);
    }
    const Instrument& ins = m.instruments[i];
    if ((ins.pitch_env.flags & ENV_ON) || ins.envelope_carry || ins.pitch_pan_separation || ins.random_volume ||
        ins.random_pan) {
      report_note("pitch envelopes, envelope carry, pitch-pan separation and random variation dropped: a UNI file "
                  "cannot hold them");
    }
  }
  m.voice_count = 0;
  // Comes after everything that reads these flags; clearing them earlier would silence the reports
  // and could change how opcode lengths are worked out.
  m.module_flags = static_cast<uint8_t>(m.module_flags & ~MODULE_WIDE_FLAGS);
  m.tracker_flags = 0;
}

}  // namespace

// Returns false and leaves image as it was when the module does not load; otherwise image is
// replaced.
bool uni_convert_handle(int16_t handle, std::vector<uint8_t>* image) {
  std::vector<std::vector<uint8_t>>& captured = loader_state().captured_samples;
  // A local copy, since current_driver needs a non-const pointer. It dies with this function, so
  // the previous driver has to be put back before returning.
  SoundDriver capture_driver = CAPTURE_DRIVER;
  SoundDriver* const previous = driver_state().current_driver;
  driver_state().current_driver = &capture_driver;
  // Handles are positions in this list, so it must start empty for each conversion.
  captured.clear();
  Module* m = module_load_handle(handle);
  bool ok = m != nullptr;
  if (ok) {
    std::vector<std::vector<uint8_t>> sample_data;
    for (uint16_t i = 0; i < m->instrument_count; ++i) {
      Instrument& ins = m->instruments[i];
      for (uint8_t j = 0; j < ins.sample_count; ++j) {
        Sample& s = ins.samples[j];
        // A sample with no data or a failed handle gets an empty vector, keeping sample_data at
        // exactly one entry per sample in instrument order.
        const bool loaded = s.length > 0 && s.handle >= 0;
        sample_data.push_back(loaded ? std::move(captured[static_cast<size_t>(s.handle)]) : std::vector<uint8_t>{});
        // Describes the captured bytes rather than the file's: packing bits go, signed is set, and
        // width and loop bits stay.
        s.flags = static_cast<uint16_t>((s.flags & ~PLAIN_SOURCE_BITS) | SAMPLE_SIGNED);
      }
    }
    narrow_module(*m);
    *image = uni_encode(*m, sample_data);
  }
  // Reached after a failed load too, with m null. It runs while the capturing driver is still
  // current, because the handles in the module mean nothing to the previous one.
  module_free(m);
  captured.clear();
  driver_state().current_driver = previous;
  return ok;
}
