// MIDI songs and notes: the playsong and playnote built-ins, and the stop
// the recompile step and the exit use. A song file becomes one list of
// stream events (audio_midifile.cpp), which plays on the sequencer's queue
// (audio_alsa.cpp).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/audio_local.h"
#include "builtins/builtins.h"
#include "vfs/vfs.h"

// ---- playsong and playnote -----------------------------------------------------------------
static std::mutex song_lock;  // playsong and playnote come from script threads
static std::string song_name;
static int song_playing;
static int mapper_state;  // 0 none, 1 open, -1 failed (not retried)

static int ends_mid(const char *s) {
  size_t n = strlen(s);
  return n >= 4 && strncasecmp(s + n - 4, ".mid", 4) == 0;
}

// Expects the caller to hold song_lock. The mutex is not recursive, so playsong and playnote stop
// a song through this and not through midi_song_stop, which would lock it twice.
static void stop_locked(void) {
  if (!song_playing) return;
  seq_song_stop();
  song_playing = 0;
  song_name.clear();
}

void midi_song_stop(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  stop_locked();
}

// The vfs calls take no file handle, so the lock shared with the sound cache covers the whole
// open, read and close. An empty file or a short read counts as failure.
static int read_whole_file(const char *name, std::vector<uint8_t> *out) {
  audio_file_lock();
  int ok = 0;
  if (vfs_open(name)) {
    int n = vfs_length();
    if (n > 0) {
      out->resize((size_t)n);
      ok = vfs_read(out->data(), n) == n;
    }
    vfs_close();
  }
  audio_file_unlock();
  return ok;
}

static double playsong_locked(const char *file, double vol) {
  if (!file || !ends_mid(file)) {
    stop_locked();
    return 0;
  }
  // Rounds to the nearest whole number, so 0.4 becomes 0 and stops the song, while -0.6 becomes -1
  // and plays.
  double r = std::floor(vol + 0.5);
  if (r == 0) {
    stop_locked();
    return 1;
  }
  // The same name, in any case, restarts the running song without reading the file again; the new
  // volume and sign are not passed on.
  if (song_playing && strcasecmp(song_name.c_str(), file) == 0) {
    seq_song_restart();
    return 1;
  }
  // An open note output is marked closed, so the next playnote opens it again; a failed one stays
  // failed.
  mapper_state = mapper_state == 1 ? 0 : mapper_state;
  // The old song ends before the new file is read, so a failed load leaves none playing.
  stop_locked();
  std::vector<uint8_t> data;
  std::vector<uint32_t> events;
  if (!read_whole_file(file, &data) || midi_file_to_stream(data.data(), data.size(), &events) != 0) return -1;
  // The sign travels separately as a flag: -250 gives a true flag and volume 100.
  double a = std::fabs(r);
  int volume = a > 100 ? 100 : (int)a;
  if (seq_song_play(events, r < 0, volume) != 0) return -1;
  song_playing = 1;
  song_name = file;
  return 0;
}

double playsong(const char *file, double vol) {
  plat_busy_enter();
  double r;
  {
    std::lock_guard<std::mutex> lock(song_lock);
    r = playsong_locked(file, vol);
  }
  plat_busy_leave();
  return r;
}

static int clamp_byte(double v, int most) {
  double r = std::floor(v + 0.5);
  // Written as a negated test so that NaN also becomes 0.
  if (!(r >= 0)) return 0;
  return r > most ? most : (int)r;
}

double playnote(double status, double data1, double data2) {
  plat_busy_enter();
  double result;
  {
    std::lock_guard<std::mutex> lock(song_lock);
    stop_locked();
    if (mapper_state == 0) mapper_state = seq_output_open() == 0 ? 1 : -1;
    if (mapper_state < 0) {
      result = -1;
    } else {
      uint8_t m[3] = {(uint8_t)clamp_byte(status, 255), (uint8_t)clamp_byte(data1, 127),
                      (uint8_t)clamp_byte(data2, 127)};
      seq_output_bytes(m, 3);
      result = 0;
    }
  }
  plat_busy_leave();
  return result;
}

void playnote_all_notes_off(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  if (mapper_state != 1) return;
  for (int ch = 15; ch >= 0; ch--) {
    // Control change 123, all notes off, sent on each of the 16 channels.
    uint8_t m[3] = {(uint8_t)(0xB0 | ch), 0x7B, 0};
    seq_output_bytes(m, 3);
  }
}

void playnote_close(void) {
  std::lock_guard<std::mutex> lock(song_lock);
  if (mapper_state == 1) mapper_state = 0;
}

void music_provide_builtins(void) {
  host_table_provide("PLAYSONG($,)", host_fn(&playsong));
  host_table_provide("PLAYTEXT($,.)", host_fn(&playtext));
  host_table_provide("PLAYNOTE(,,)", host_fn(&playnote));
}
