// The MIDI back end over the ALSA sequencer: the output client that plays
// songs on a queue, sends playnote's messages and the keyboard's init and
// uninit strings, and the input client whose thread turns the keyboard's
// channel-1 notes and controllers into events of the synth's ring.
//
// Device choice: "device 0" is the first port of another client that can be
// written to (output) or read from (input), in client and port order,
// leaving out the System client, "Midi Through" (which only loops back) and
// this program's own clients.
#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_local.h"

static void quiet_alsa(const char *, int, const char *, int, const char *, ...) {}

static int open_client(snd_seq_t **s, int mode) {
  snd_lib_error_set_handler(quiet_alsa);  // no sequencer (a container, CI) is not an error to print
  if (snd_seq_open(s, "default", mode, 0) < 0) {
    *s = nullptr;
    return -1;
  }
  snd_seq_set_client_name(*s, "quixplot");
  return 0;
}

struct port_ref {
  snd_seq_addr_t addr;
  std::string name;
};

static std::vector<port_ref> list_ports(snd_seq_t *s, unsigned caps) {
  std::vector<port_ref> out;
  snd_seq_client_info_t *ci;
  snd_seq_port_info_t *pi;
  snd_seq_client_info_alloca(&ci);
  snd_seq_port_info_alloca(&pi);
  snd_seq_client_info_set_client(ci, -1);
  while (snd_seq_query_next_client(s, ci) >= 0) {
    int c = snd_seq_client_info_get_client(ci);
    const char *cname = snd_seq_client_info_get_name(ci);
    if (c == SND_SEQ_CLIENT_SYSTEM || c == snd_seq_client_id(s)) continue;
    if (!cname || !strncmp(cname, "Midi Through", 12) || !strcmp(cname, "quixplot")) continue;
    snd_seq_port_info_set_client(pi, c);
    snd_seq_port_info_set_port(pi, -1);
    while (snd_seq_query_next_port(s, pi) >= 0) {
      unsigned cap = snd_seq_port_info_get_capability(pi);
      if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      const char *pname = snd_seq_port_info_get_name(pi);
      out.push_back({*snd_seq_port_info_get_addr(pi), pname ? pname : ""});
    }
  }
  return out;
}

// ---- the output client ----------------------------------------------------------------
static std::recursive_mutex out_lock;  // main thread, script threads, the song feeder
static snd_seq_t *out_seq;
static int out_port = -1;
static int out_state;  // 0 not tried, 1 open, -1 failed (not retried)
static snd_midi_event_t *encoder;
static snd_seq_addr_t device0;
static int have_device0;

static int out_client(void) {
  if (out_state) return out_state > 0 ? 0 : -1;
  out_state = -1;
  if (open_client(&out_seq, SND_SEQ_OPEN_OUTPUT) != 0) return -1;
  out_port = snd_seq_create_simple_port(out_seq, "quixplot out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (out_port < 0 || snd_midi_event_new(1024, &encoder) < 0) {
    snd_seq_close(out_seq);
    out_seq = nullptr;
    return -1;
  }
  std::vector<port_ref> w = list_ports(out_seq, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  if (!w.empty()) {
    device0 = w[0].addr;
    have_device0 = 1;
  }
  out_state = 1;
  return 0;
}

int seq_output_open(void) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  return out_client() == 0 && have_device0 ? 0 : -1;
}

// Raw MIDI bytes (short messages, system exclusive) to a port, at once.
static void send_to(const snd_seq_addr_t &to, const uint8_t *b, int n) {
  snd_midi_event_reset_encode(encoder);
  while (n > 0) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    long used = snd_midi_event_encode(encoder, b, n, &ev);
    if (used <= 0) break;
    b += used;
    n -= (int)used;
    if (ev.type == SND_SEQ_EVENT_NONE) continue;
    snd_seq_ev_set_source(&ev, out_port);
    snd_seq_ev_set_dest(&ev, to.client, to.port);
    snd_seq_ev_set_direct(&ev);
    snd_seq_event_output_direct(out_seq, &ev);
  }
}

void seq_output_bytes(const uint8_t *b, int n) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  if (out_client() == 0 && have_device0) send_to(device0, b, n);
}

// ---- songs on a queue -------------------------------------------------------------------
static std::vector<uint32_t> song_events;  // 12-byte stream events: delta, 0, word
static int song_loop, song_volume;
static int song_queue = -1;
static plat_thread *feeder;
static std::atomic<int> feeder_quit;

static void all_notes_off(void) {
  for (int ch = 0; ch < 16; ch++) {
    uint8_t m[3] = {(uint8_t)(0xB0 | ch), 0x7B, 0};
    send_to(device0, m, 3);
  }
}

// Schedules one stream event at an absolute tick of the song's queue.
static void schedule(uint32_t word, uint64_t tick) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  if ((word >> 24) == 1) {
    snd_seq_ev_set_queue_tempo(&ev, song_queue, word & 0xFFFFFF);
    snd_seq_ev_set_dest(&ev, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_TIMER);
  } else {
    uint8_t m[3] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16)};
    // The volume scales note velocities: the sequencer has no output volume.
    if ((m[0] & 0xF0) == 0x90 && m[2] > 0) m[2] = (uint8_t)std::max(1, m[2] * song_volume / 100);
    int n = (m[0] & 0xF0) == 0xC0 || (m[0] & 0xF0) == 0xD0 ? 2 : 3;
    snd_midi_event_reset_encode(encoder);
    if (snd_midi_event_encode(encoder, m, n, &ev) <= 0 || ev.type == SND_SEQ_EVENT_NONE) return;
    snd_seq_ev_set_dest(&ev, device0.client, device0.port);
  }
  snd_seq_ev_set_source(&ev, out_port);
  snd_seq_ev_schedule_tick(&ev, song_queue, 0, (snd_seq_tick_time_t)tick);
  snd_seq_event_output(out_seq, &ev);
}

static uint64_t queue_tick(void) {
  snd_seq_queue_status_t *st;
  snd_seq_queue_status_alloca(&st);
  if (snd_seq_get_queue_status(out_seq, song_queue, st) < 0) return 0;
  return snd_seq_queue_status_get_tick_time(st);
}

// Keeps the queue filled a few beats ahead; a looping song starts again
// right where it ended, so the loop has no gap.
static int feeder_main(void *) {
  size_t count = song_events.size() / 3, i = 0;
  uint64_t tick = 0, length = 0;
  for (size_t k = 0; k < count; k++) length += song_events[3 * k];
  const uint64_t ahead = 4 * 240;
  while (!feeder_quit.load()) {
    // The stop holds the lock while it waits for this thread: never block on it.
    std::unique_lock<std::recursive_mutex> lock(out_lock, std::try_to_lock);
    if (lock.owns_lock()) {
      uint64_t now = queue_tick();
      while (i < count && tick + song_events[3 * i] <= now + ahead) {
        tick += song_events[3 * i];
        schedule(song_events[3 * i + 2], tick);
        i++;
        if (i == count && song_loop && length > 0) i = 0;
      }
      snd_seq_drain_output(out_seq);
      lock.unlock();
    }
    plat_sleep_ms(10);
  }
  return 0;
}

int seq_song_play(const std::vector<uint32_t> &events, int loop, int volume) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  seq_song_stop();
  if (out_client() != 0 || !have_device0 || events.size() < 3) return -1;
  song_queue = snd_seq_alloc_named_queue(out_seq, "quixplot song");
  if (song_queue < 0) return -1;
  snd_seq_queue_tempo_t *qt;
  snd_seq_queue_tempo_alloca(&qt);
  snd_seq_queue_tempo_set_ppq(qt, 240);
  snd_seq_queue_tempo_set_tempo(qt, (events[2] >> 24) == 1 ? events[2] & 0xFFFFFF : 500000);
  if (snd_seq_set_queue_tempo(out_seq, song_queue, qt) < 0) {
    snd_seq_free_queue(out_seq, song_queue);
    song_queue = -1;
    return -1;
  }
  song_events = events;
  song_loop = loop;
  song_volume = volume;
  snd_seq_start_queue(out_seq, song_queue, nullptr);
  snd_seq_drain_output(out_seq);
  feeder_quit.store(0);
  feeder = plat_thread_create(feeder_main, nullptr, 0);
  if (!feeder) {
    seq_song_stop();
    return -1;
  }
  return 0;
}

void seq_song_stop(void) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  if (feeder) {
    feeder_quit.store(1);
    plat_thread_join(feeder);
    feeder = nullptr;
  }
  if (song_queue >= 0) {
    snd_seq_drop_output(out_seq);
    snd_seq_stop_queue(out_seq, song_queue, nullptr);
    snd_seq_drain_output(out_seq);
    snd_seq_free_queue(out_seq, song_queue);
    song_queue = -1;
    all_notes_off();
  }
}

void seq_song_restart(void) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  std::vector<uint32_t> events = song_events;
  seq_song_play(events, song_loop, song_volume);
}

// ---- the input client -------------------------------------------------------------------
static snd_seq_t *in_seq;
static plat_thread *reader;
static std::atomic<int> reader_quit;
static snd_seq_addr_t matching_output;
static int have_matching_output;

static int reader_main(void *) {
  int nfds = snd_seq_poll_descriptors_count(in_seq, POLLIN);
  std::vector<pollfd> fds(nfds > 0 ? nfds : 1);
  snd_seq_poll_descriptors(in_seq, fds.data(), (unsigned)fds.size(), POLLIN);
  while (!reader_quit.load()) {
    if (poll(fds.data(), fds.size(), 15) <= 0) continue;  // sees the quit within 15 ms
    snd_seq_event_t *ev;
    while (snd_seq_event_input(in_seq, &ev) >= 0 && ev) {
      // Channel 1 only: notes (a note-off is a note-on of velocity 0) and controllers.
      if (ev->type == SND_SEQ_EVENT_NOTEON && ev->data.note.channel == 0)
        midi_event_post(0x90 | (uint32_t)ev->data.note.note << 8 | (uint32_t)ev->data.note.velocity << 16);
      else if (ev->type == SND_SEQ_EVENT_NOTEOFF && ev->data.note.channel == 0)
        midi_event_post(0x90 | (uint32_t)ev->data.note.note << 8);
      else if (ev->type == SND_SEQ_EVENT_CONTROLLER && ev->data.control.channel == 0)
        midi_event_post(0xB0 | (ev->data.control.param & 0x7F) << 8 | (ev->data.control.value & 0x7F) << 16);
    }
  }
  return 0;
}

int seq_input_open(void) {
  if (open_client(&in_seq, SND_SEQ_OPEN_INPUT) != 0) return -1;
  int port = snd_seq_create_simple_port(in_seq, "quixplot in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  std::vector<port_ref> r = list_ports(in_seq, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  if (port < 0 || r.empty() || snd_seq_connect_from(in_seq, port, r[0].addr.client, r[0].addr.port) < 0) {
    snd_seq_close(in_seq);
    in_seq = nullptr;
    return -1;
  }
  // The keyboard's own output: the last writable port of the same name.
  std::vector<port_ref> w = list_ports(in_seq, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  have_matching_output = 0;
  for (size_t k = w.size(); k-- > 0;)
    if (!strcasecmp(w[k].name.c_str(), r[0].name.c_str())) {
      matching_output = w[k].addr;
      have_matching_output = 1;
      break;
    }
  snd_seq_nonblock(in_seq, 1);
  reader_quit.store(0);
  reader = plat_thread_create(reader_main, nullptr, 0);
  if (!reader) {
    snd_seq_close(in_seq);
    in_seq = nullptr;
    return -1;
  }
  return 0;
}

void seq_input_send(const uint8_t *b, int n) {
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  if (n > 0 && have_matching_output && out_client() == 0) send_to(matching_output, b, n);
}

void seq_input_close(void) {
  if (!in_seq) return;
  reader_quit.store(1);
  plat_thread_join(reader);  // the reader polls in 15 ms steps
  reader = nullptr;
  snd_seq_close(in_seq);
  in_seq = nullptr;
  have_matching_output = 0;
}

void seq_release(void) {
  seq_input_close();
  std::lock_guard<std::recursive_mutex> lock(out_lock);
  seq_song_stop();
  if (out_seq) {
    snd_midi_event_free(encoder);
    encoder = nullptr;
    snd_seq_close(out_seq);
    out_seq = nullptr;
  }
  out_state = 0;
  have_device0 = 0;
}
