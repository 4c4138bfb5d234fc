// MIDI input from a keyboard: the sequencer's first input device, or a
// keyboard on a serial port read by a thread of its own. Channel-1 notes and
// controllers become events of the synth's ring. The same connection carries
// the settings' init bytes when input opens and the uninit bytes at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_local.h"
#include "settings/settings.h"

static int midi_input_state;  // 0 not opened, 1 open, -1 failed (not retried)
static int serial_fd = -1;
static plat_thread *serial_reader;
static std::atomic<int> midi_com_quit;
static char serial_path_override[260];
int serial_reader_abandoned;  // readers the exit stopped waiting for

plat_thread *midi_serial_reader(void) { return serial_reader; }

void midi_set_serial_path(const char *path) {
  snprintf(serial_path_override, sizeof serial_path_override, "%s", path ? path : "");
}

int midi_input_is_open(void) { return midi_input_state; }

int midi_parse_bytes(const char *text, void (*send)(const uint8_t *bytes, int count, void *ctx), void *ctx) {
  uint8_t message[1024];
  int n = 0, sent = 0;
  const char *p = text ? text : "";
  for (;;) {
    char *end;
    long v = strtol(p, &end, 0);
    if (end == p) break;  // no number here: the end, or any other character
    if (v < 0) {
      send(message, n, ctx);
      sent++;
      n = 0;
    } else if (n < (int)sizeof message) {
      message[n++] = (uint8_t)v;
    }
    p = end;
    if (*p != ',') break;
    p++;
  }
  return sent;  // bytes after the last negative number are not sent
}

// ---- sending ----------------------------------------------------------------------------
void midi_send_bytes(const uint8_t *bytes, int count) {
  if (count <= 0) return;
  if (serial_fd >= 0) {
    for (int i = 0; i < count; i++) serial_write_byte(serial_fd, bytes[i]);
  } else if (midi_input_state == 1) {
    seq_input_send(bytes, count);
  }
}

static void send_message(const uint8_t *bytes, int count, void *) { midi_send_bytes(bytes, count); }

// ---- the serial reader --------------------------------------------------------------------
struct serial_parser {
  int status = 0, count = 0, first = 0;
};

// One received byte: channel-1 notes and controllers (with running status)
// become events; any other channel or message goes back out as it came (a
// soft MIDI thru); system and real-time bytes are dropped.
void midi_serial_byte(serial_parser_state *state, uint8_t b, void (*echo)(uint8_t, void *), void *ctx) {
  serial_parser &s = *(serial_parser *)state;
  if (b >= 0xF0) return;
  if (b >= 0x80) {
    s.status = b;
    s.count = 0;
  }
  if (s.status == 0x80 || s.status == 0x90 || s.status == 0xB0) {
    if (b >= 0x80) return;
    if (s.count == 0) s.first = b;
    else if (s.count == 1)
      midi_event_post(s.status == 0x80 ? (0x90u | (uint32_t)s.first << 8)
                                       : ((uint32_t)s.status | (uint32_t)s.first << 8 | (uint32_t)b << 16));
    s.count++;
    return;
  }
  echo(b, ctx);
}

static void echo_to_port(uint8_t b, void *ctx) { serial_write_byte((int)(intptr_t)ctx, b); }

static int serial_reader_main(void *arg) {
  int fd = (int)(intptr_t)arg;
  serial_parser parser;
  for (;;) {
    if (midi_com_quit.load()) {
      // 1: the exit asks, answered with 2. 3: the exit stopped waiting and
      // left the port to this thread.
      int asked = 1;
      if (!midi_com_quit.compare_exchange_strong(asked, 2)) serial_close(fd);
      return 0;
    }
    uint8_t b;
    int r = serial_read_byte(fd, &b, 15);  // sees a quit request within 15 ms
    if (r > 0) midi_serial_byte((serial_parser_state *)&parser, b, echo_to_port, arg);
    else if (r < 0) plat_sleep_ms(15);  // a port that went away: wait for the quit
  }
}

static_assert(sizeof(serial_parser) <= sizeof(serial_parser_state), "parser state");

// ---- open and shutdown -----------------------------------------------------------------------
void midi_input_open(void) {
  if (midi_input_state != 0) {
    midi_event_flush();  // opened before: only unread events are dropped
    return;
  }
  midi_input_state = 1;
  if (app_settings.midiinput > 0) {
    char path[300];
    if (serial_path_override[0]) snprintf(path, sizeof path, "%s", serial_path_override);
    else snprintf(path, sizeof path, "/dev/ttyS%d", app_settings.midiinput - 1);  // COM1 is ttyS0
    serial_fd = serial_open(path, app_settings.midicomspeed);
    if (serial_fd < 0) {
      midi_input_state = -1;
      return;
    }
    midi_com_quit.store(0);
    serial_reader = plat_thread_create(serial_reader_main, (void *)(intptr_t)serial_fd, 0);
    if (!serial_reader) {
      serial_close(serial_fd);
      serial_fd = -1;
      midi_input_state = -1;
      return;
    }
  } else if (seq_input_open() != 0) {
    midi_input_state = -1;
    return;
  }
  midi_parse_bytes(app_settings.midiinitstring, send_message, nullptr);
}

void midi_shutdown(void) {
  int was = midi_input_state;
  if (was == 0) return;
  midi_input_state = 0;
  if (was < 0) return;
  if (serial_fd >= 0) {
    midi_parse_bytes(app_settings.midiuninitstring, send_message, nullptr);
    // The reader answers within 15 ms; one that does not (it never ran, or
    // is stuck) must not hold the exit: the wait is bounded, and the port is
    // then left to the reader, which closes it if it ever gets to the quit.
    midi_com_quit.store(1);
    for (int ms = 0; ms < 1000 && midi_com_quit.load() != 2; ms++) plat_sleep_ms(1);
    int asked = 1;
    if (midi_com_quit.compare_exchange_strong(asked, 3)) {
      serial_reader_abandoned++;
    } else {
      plat_thread_join(serial_reader);
      serial_close(serial_fd);
    }
    serial_reader = nullptr;
    serial_fd = -1;
  } else {
    midi_input_state = 1;  // the uninit bytes still go out through the sequencer
    midi_parse_bytes(app_settings.midiuninitstring, send_message, nullptr);
    midi_input_state = 0;
    seq_input_close();
  }
}
