/* Tonvek's C interface: tracker songs played on an emulated Gravis UltraSound inside an emulated
 * PC, their sound rendered into the caller's buffers, as fast as the host allows.
 *
 * A process may have any number of songs open at once; songs share nothing. Different songs may
 * be used on different threads at the same time; one song must be used from one thread at a time
 * (it may move between threads between calls). Every call that can fail returns a tonvek_result
 * and leaves a message for tonvek_error_message(), which is kept per thread, as errno is.
 * See tonvek(3). */
#ifndef TONVEK_TONVEK_H
#define TONVEK_TONVEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TONVEK_API __attribute__((visibility("default")))

#define TONVEK_VERSION_MAJOR 2
#define TONVEK_VERSION_MINOR 5

typedef enum tonvek_result {
  TONVEK_OK = 0,
  TONVEK_ERROR_ARGUMENT = 1, /* a null pointer, a closed song, a rate, position or count out of range */
  TONVEK_ERROR_BUSY = 2,     /* no longer returned: any number of songs may be open */
  TONVEK_ERROR_FILE = 3,     /* the file cannot be read: missing, a folder, no permission */
  TONVEK_ERROR_LOAD = 4,     /* not a song in a format Tonvek reads, or its data is broken */
  TONVEK_ERROR_DEVICE = 5,   /* the emulated card did not start (see the environment in tonvek(1)) */
  TONVEK_STOPPED_AT_CAP = 6, /* not a failure: once through, no end was found and rendering stopped
                                after max_seconds (tonvek_status.stopped says the same) */
  TONVEK_ERROR_MEMORY = 7     /* the host ran out of memory */
} tonvek_result;

/* Why rendering stopped (tonvek_status.stopped). */
typedef enum tonvek_stop {
  TONVEK_NOT_STOPPED = 0, /* frames are still to come */
  TONVEK_STOPPED_END = 1, /* once through: the song ended (and its one second after) */
  TONVEK_STOPPED_CAP = 2  /* once through: no end was found; it stopped after max_seconds */
} tonvek_stop;

/* An open song. */
typedef struct tonvek_song tonvek_song;

typedef struct tonvek_settings {
  uint32_t rate_hz;        /* output rate, 8000 to 192000 Hz */
  int loop;                /* non-zero: the order list starts over at its end; the song never ends */
  uint16_t start_position; /* position in the order list to start at; past it is refused */
  uint8_t stereo_percent;  /* channel pans around the centre: 100 the song's own, 0 mono (equal
                              sides); at most 100 */
  int amiga_pitch;         /* non-zero: MOD pitch from the PAL Amiga clock */
  /* Fields added later come last, so that settings written in order before them keep meaning
   * what they meant, and 0 in them is the former behaviour or the default. */
  /* Once through, for a song whose end is not found: rendering stops after this many seconds
   * (0: the default, 1800). A song that ends is rendered to its end, however long. */
  uint32_t max_seconds;
  uint8_t card_exact;      /* non-zero: notes restart as the card did, click for click; 0 (the
                              default): a sounding voice is ramped down over a few ms first */
  uint8_t no_reduce;       /* non-zero: a song whose samples exceed the card's memory is refused
                              (TONVEK_ERROR_LOAD, the message giving both sizes); 0 (the default):
                              they are reduced until they fit, and the load report says how */
} tonvek_settings;

#define TONVEK_TEXT_SIZE 64

typedef struct tonvek_info {
  char title[TONVEK_TEXT_SIZE];
  char format[TONVEK_TEXT_SIZE]; /* the loader that read the song and its packing: "MOD", "IT in zip", ... */
  uint16_t channel_count; /* up to 64: past the card's 32 voices the channels share them */
  uint16_t order_count;
  uint16_t pattern_count;
  uint16_t instrument_count;
  uint32_t rate_hz;          /* the rate frames are rendered at */
  uint16_t report_count;     /* lines in the load report (tonvek_get_report_line) */
} tonvek_info;

typedef struct tonvek_status {
  int16_t position;      /* in the order list */
  uint16_t order_count;
  uint8_t pattern;
  uint16_t row;
  uint16_t row_count;
  uint16_t speed;        /* ticks per row */
  uint8_t tempo;         /* beats per minute */
  int looping;
  int ended;             /* once through: the order list has played to its end (or looped back) */
  uint64_t frames;       /* rendered so far */
  double seconds;        /* frames / rate */
  uint8_t active_voices; /* the card's */
  uint32_t card_rate_hz; /* the card's own output rate (617400 / active voices) */
  int stopped;           /* a tonvek_stop: whether rendering has stopped, and why */
} tonvek_status;

/* The defaults: 44100 Hz, once through, from position 0, the song's own stereo, clean note
 * restarts, C-2 = 8363 Hz, 1800 seconds for a song with no end found. */
TONVEK_API void tonvek_default_settings(tonvek_settings* settings);

/* Loads a song in any format Tonvek reads and starts it at its first tick. settings may be null
 * (the defaults). On success *song is the open song; on failure it is null. */
TONVEK_API tonvek_result tonvek_open_file(const char* path, const tonvek_settings* settings, tonvek_song** song);
/* The same for a song's bytes in memory; they are read during the call only. */
TONVEK_API tonvek_result tonvek_open_memory(const void* data, size_t size, const tonvek_settings* settings,
                                            tonvek_song** song);

TONVEK_API tonvek_result tonvek_get_info(const tonvek_song* song, tonvek_info* info);
/* Line index of the load report (what the loader dropped or mended, e.g. "effect Gxx dropped 3x")
 * into text, at most size bytes with the NUL. */
TONVEK_API tonvek_result tonvek_get_report_line(const tonvek_song* song, uint16_t index, char* text, size_t size);

/* Renders up to frame_count stereo frames, left and right interleaved, into buffer (room for
 * 2 * frame_count samples; a frame_count no buffer in memory could hold is refused with
 * TONVEK_ERROR_ARGUMENT). *frames_written says how many were written: fewer than asked only
 * where the song ends (once through: one second after the end of its order list, or where it
 * comes back to a row it has played), then 0. Once nothing is left, a song that ended gives
 * TONVEK_OK and 0 frames; one with no end found, stopped after max_seconds, gives
 * TONVEK_STOPPED_AT_CAP and 0 frames. */
TONVEK_API tonvek_result tonvek_render_int16(tonvek_song* song, int16_t* buffer, size_t frame_count,
                                             size_t* frames_written);
/* The same as float samples in [-1, 1): the 16-bit samples divided by 32768. */
TONVEK_API tonvek_result tonvek_render_float(tonvek_song* song, float* buffer, size_t frame_count,
                                             size_t* frames_written);

TONVEK_API tonvek_result tonvek_get_status(tonvek_song* song, tonvek_status* status);
/* Moves to a position of the order list (from the next tick on). */
TONVEK_API tonvek_result tonvek_set_position(tonvek_song* song, uint16_t position);
/* Non-zero: the song starts over at its end and never ends; zero: it ends once through from here. */
TONVEK_API tonvek_result tonvek_set_looping(tonvek_song* song, int loop);
/* ---- Subsongs, seeking by time and gain (since 2.4) ----
 *
 * An order list may hold several songs (a game's tunes, parted by jumps or end markers). The
 * first starts at position 0; each next one at the first position that none of those before it
 * reaches. Every song has at least one. Subsongs are numbered from 0; a song opens on subsong 0
 * (or at settings.start_position). Song time runs from the subsong's first tick.
 *
 * tonvek-render --subsong N --seek S --gain G renders the bytes that tonvek_select_subsong(N)
 * (when N is not 0), then tonvek_seek_seconds(S) (when S is not 0), then tonvek_set_gain(G),
 * called right after the open, give. */

/* How many subsongs the order list holds (at least 1), into *count. */
TONVEK_API tonvek_result tonvek_get_subsong_count(const tonvek_song* song, uint16_t* count);
/* Subsong index's length once through from its first tick, in seconds (as tonvek-play --info
 * lists them), and the order position it starts at. *end_found is 0 for a subsong whose end was
 * not found: then *seconds is max_seconds, where a once-through render stops. Any of the three
 * pointers may be null. */
TONVEK_API tonvek_result tonvek_get_subsong(const tonvek_song* song, uint16_t index, double* seconds,
                                            uint16_t* start_position, int* end_found);
/* The subsong playing, into *index. */
TONVEK_API tonvek_result tonvek_get_current_subsong(const tonvek_song* song, uint16_t* index);
/* Starts subsong index afresh from its first tick (as tonvek_seek_seconds(song, 0) in it). The
 * frames not rendered yet come from there; once through, rendering ends a second after that
 * subsong's end. An index past the last is refused. */
TONVEK_API tonvek_result tonvek_select_subsong(tonvek_song* song, uint16_t index);
/* Moves to a point of the playing subsong's time, exact to the player's tick: the player runs
 * silently from the subsong's start (no sound, as fast as the host allows) through every tick
 * before that point, and rendering goes on from the tick at or after it. A sample that would still
 * sound there goes on from where it would be; the others wait for their next note. Once through,
 * a point at or past the subsong's end is refused; looping, any point up to a week is taken. */
TONVEK_API tonvek_result tonvek_seek_seconds(tonvek_song* song, double seconds);
/* Song time of the next frame to be rendered, in seconds from the playing subsong's first tick. */
TONVEK_API tonvek_result tonvek_get_position_seconds(const tonvek_song* song, double* seconds);
/* A gain on the card's output in dB, from -60 to +20 (0, the default, leaves it as it is). It is
 * applied after the card, before the output rate's resampling: a sample it takes beyond the
 * 16-bit range is held at the range's end (hard clipping), also in float renders. */
TONVEK_API tonvek_result tonvek_set_gain(tonvek_song* song, double db);
TONVEK_API tonvek_result tonvek_get_gain(const tonvek_song* song, double* db);

/* Stops the song and frees it; null is accepted. The song must not be used afterwards, nor closed
 * again: calls on a closed song are refused with TONVEK_ERROR_ARGUMENT as long as its memory has
 * not been reused, but that is a courtesy, not a promise. */
TONVEK_API void tonvek_close(tonvek_song* song);

/* ---- Names, the message and the channels (since 2.4) ---- */

/* The song's message, the text many songs carry (a UNI song's comment), "" when it has none: at
 * most size bytes with the NUL are copied into text. *length, when length is not null, gets the
 * whole message's length without the NUL, so that text may be null with size 0 to ask for it. */
TONVEK_API tonvek_result tonvek_get_message(const tonvek_song* song, char* text, size_t size, size_t* length);
/* The name of instrument index (0 to instrument_count - 1), "" when the song gives it none; text,
 * size and length as for tonvek_get_message. Names are as the file holds them, trailing blanks cut. */
TONVEK_API tonvek_result tonvek_get_instrument_name(const tonvek_song* song, uint16_t instrument, char* text,
                                                    size_t size, size_t* length);
/* How many samples instrument index has (0 for an empty one). */
TONVEK_API tonvek_result tonvek_get_sample_count(const tonvek_song* song, uint16_t instrument, uint16_t* count);
/* The name of sample index of an instrument, "" when it has none (a MOD names its instruments
 * only; an S3M's sample name is its DOS file name). */
TONVEK_API tonvek_result tonvek_get_sample_name(const tonvek_song* song, uint16_t instrument, uint16_t sample,
                                                char* text, size_t size, size_t* length);

/* Below every level the 16-bit output can carry (one step is -90.3 dB): silence. */
#define TONVEK_SILENT_DB (-120.0)
#define TONVEK_NO_NOTE (-1)

typedef struct tonvek_channel {
  int note;            /* the last note started, 0 (C-0) to 95 (B-7); TONVEK_NO_NOTE before any */
  uint16_t instrument; /* the last instrument started, 1-based (index + 1); 0 before any */
  uint8_t volume;      /* the volume setting its voice was last given, 0 to 63 (not its sound) */
  int muted;
  /* The loudest the channel's voice was in the card's output since the last tonvek_get_channel
   * for this channel (or the open): dB of full scale, at most about -6 (a voice has half of the
   * output); TONVEK_SILENT_DB when it was silent. A peak, rounded up by at most the interpolation
   * between two samples. */
  double level_db;
} tonvek_channel;

/* Channel index's state as the last tick left it and its level since the last call for it. A
 * channel that holds no voice (a song of more channels than the card's 32 voices, between its
 * notes) shows volume 0 and is silent. */
TONVEK_API tonvek_result tonvek_get_channel(tonvek_song* song, uint16_t channel, tonvek_channel* state);
/* Non-zero: the channel is silent from the next tick on (it still plays, unheard); zero: heard. */
TONVEK_API tonvek_result tonvek_set_channel_muted(tonvek_song* song, uint16_t channel, int muted);

/* The message of this thread's last failure (naming the file and the reason), "" when its last
 * call succeeded. Valid until this thread's next call. */
TONVEK_API const char* tonvek_error_message(void);
/* A short text for a result code. */
TONVEK_API const char* tonvek_result_text(tonvek_result result);

#ifdef __cplusplus
}
#endif

#endif /* TONVEK_TONVEK_H */
