// Stereo output. Modes 1 (coloured glasses) and 2 (white line code) draw
// each frame into one of a small set of eye buffers, alternating the eyes;
// mode 1 is composited by the frame itself, mode 2 by the white-line
// presenter, a thread that picks the latest finished buffer of the eye it is
// due to show at the display's pace and marks that eye in the bottom row for
// the glasses. Mode 3 (display-vendor stereo) has no counterpart on Linux
// and runs as mono, without eye buffers.
//
// The SDL renderer has one thread, the main thread: the presenter composes
// its picture (rows and eye code) into a buffer of its own and the frame
// uploads and presents it. Each picture names its eye in its own last row,
// so a picture shown late is still shown to the right eye. See
// docs/app.md, "Stereo output".
//
// The presenter is cooperative: every wait it makes is bounded (a few
// milliseconds), so a stop is seen at once and it ends well within 100 ms;
// nothing ever terminates it from outside.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"

stereo_eye_buffers_t stereo_eye_buffers = {{}, {}, 0, {-1}};

namespace {

// Presenter state. park_count and parked are the handshake of a park:
// the parker raises the count and waits until the presenter says it is
// parked; the presenter re-reads the count after leaving its park, so a
// park that comes just then is never missed (both sides are sequentially
// consistent atomics).
struct presenter_t {
  plat_thread* thread;
  plat_event continue_event;  // a parked presenter may go on (or stop)
  plat_event parked_event;    // the presenter has parked
  plat_event ended_event;     // the presenter has left its loop
  std::atomic<int32_t> park_count;
  std::atomic<int32_t> parked;
  std::atomic<int32_t> stop;
  std::atomic<int32_t> ready;  // 1: a composed picture waits for the frame
  uint32_t composed_count;     // pictures composed (the presenter's n)
  int frame_holds_park;        // the frame keeps it parked (not in mode 2)
};
presenter_t presenter;

// Bounded waits of the presenter: short enough that a stop is seen at once.
const int32_t presenter_wait_ms = 5;

int buffers_wanted(int mode) { return mode == 1 ? 2 : 4; }

void free_eye_buffers(void) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  for (stereo_buffer_t& b : s.eye) {
    free(b.base);
    b = stereo_buffer_t{};
  }
  free(s.composed.base);
  s.composed = stereo_buffer_t{};
  s.count = 0;
  s.index.store(-1);
}

// Four (or two) buffers of the display's size, the width rounded up to a
// multiple of 4, rows back to back; mode 2 also the presenter's picture at
// the display's own size. 0 when memory ran out (then there are none).
int alloc_eye_buffers(int n, int w, int h) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  int wr = (w + 3) & ~3;
  size_t bytes = (size_t)wr * 4 * (size_t)h;
  for (int i = 0; i < n; i++) {
    s.eye[i].base = (uint32_t*)calloc(bytes ? bytes : 4, 1);
    if (!s.eye[i].base) {
      free_eye_buffers();
      return 0;
    }
    s.eye[i].pitch = wr * 4;
    s.eye[i].width = wr;
    s.eye[i].height = h;
  }
  if (n == 4) {
    s.composed.base = (uint32_t*)calloc((size_t)w * 4 * (size_t)h + 4, 1);
    if (!s.composed.base) {
      free_eye_buffers();
      return 0;
    }
    s.composed.pitch = w * 4;
    s.composed.width = w;
    s.composed.height = h;
  }
  s.count = n;
  s.index.store(0);
  return 1;
}

// The presenter's picture: rows 0 .. height - 2 of the latest finished
// buffer of the eye, and the eye code in the last row (left: its first
// quarter of bytes white, right: its first three quarters).
void compose(int eye) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  // The frame draws into buffer `index` and advances it once per frame:
  // the buffer before it (of the right eye) is finished.
  int i = s.index.load() - 1;
  if ((i & 1) != eye) i -= 1;
  const stereo_buffer_t& src = s.eye[i & 3];
  stereo_buffer_t& dst = s.composed;
  int w = src.width < dst.width ? src.width : dst.width;
  int h = src.height < dst.height ? src.height : dst.height;
  for (int y = 0; y + 1 < h; y++)
    memcpy((char*)dst.base + (size_t)y * dst.pitch, (const char*)src.base + (size_t)y * src.pitch, (size_t)w * 4);
  if (dst.height < 1) return;
  uint8_t* row = (uint8_t*)dst.base + (size_t)(dst.height - 1) * dst.pitch;
  size_t q = (size_t)dst.width;  // a quarter of the row's bytes
  if (eye == 0) {
    memset(row, 0xFF, q);
    memset(row + q, 0, 3 * q);
  } else {
    memset(row, 0xFF, 3 * q);
    memset(row + 3 * q, 0, q);
  }
}

// Parked until every park is released (or the stop comes).
void presenter_park_here(void) {
  presenter_t& p = presenter;
  for (;;) {
    p.parked.store(1);
    plat_event_set(&p.parked_event);
    while (p.park_count.load() != 0 && !p.stop.load()) plat_event_wait(&p.continue_event, presenter_wait_ms);
    p.parked.store(0);
    if (p.park_count.load() == 0 || p.stop.load()) return;
  }
}

// The display's refresh rate: the full-screen rate of the display state
// (stereorefresh in mode 2), else 60 Hz.
double refresh_period(void) {
  int r = display_state.refresh_rate;
  if (r <= 0) r = app_settings.stereorefresh;
  if (r <= 0 || r > 1000) r = 60;
  return 1.0 / r;
}

int whiteline_thread(void*) {
  presenter_t& p = presenter;
  double next = plat_seconds();
  while (!p.stop.load()) {
    if (p.park_count.load() != 0) {
      presenter_park_here();
      next = plat_seconds();
      continue;
    }
    // Pace: one picture per refresh of the display, in short sleeps.
    double now = plat_seconds();
    if (now < next) {
      double ms = (next - now) * 1000;
      plat_sleep_ms(ms < presenter_wait_ms ? (uint32_t)ms + 1 : presenter_wait_ms);
      continue;
    }
    double period = refresh_period();
    next = now - next > period ? now + period : next + period;
    // The picture composed last is not shown yet: this refresh shows it.
    if (p.ready.load()) continue;
    compose((int)(p.composed_count & 1));
    p.composed_count++;
    p.ready.store(1);
  }
  plat_event_set(&p.ended_event);
  return 0;
}

}  // namespace

int stereo_presenter_running(void) { return presenter.thread != nullptr; }
uint32_t stereo_presenter_composed(void) { return presenter.composed_count; }
int stereo_presenter_is_parked(void) { return presenter.parked.load(); }

int stereo_presenter_start(void) {
  presenter_t& p = presenter;
  if (p.thread) return 1;
  plat_event_create(&p.continue_event);
  plat_event_create(&p.parked_event);
  plat_event_create(&p.ended_event);
  p.stop.store(0);
  p.parked.store(0);
  p.ready.store(0);
  p.composed_count = 0;
  p.thread = plat_thread_create(whiteline_thread, nullptr, 0);
  return p.thread != nullptr;
}

void stereo_presenter_park(void) {
  presenter_t& p = presenter;
  p.park_count.fetch_add(1);
  if (!p.thread) return;
  // Without limit, as a dialog needs it, in bounded steps: a presenter that
  // has ended parks nobody.
  while (!p.parked.load() && !p.stop.load()) plat_event_wait(&p.parked_event, presenter_wait_ms);
}

void stereo_presenter_unpark(void) {
  presenter_t& p = presenter;
  int32_t c = p.park_count.load();
  while (c > 0 && !p.park_count.compare_exchange_weak(c, c - 1)) {}
  if (c == 1) plat_event_set(&p.continue_event);
}

int stereo_presenter_stop(void) {
  presenter_t& p = presenter;
  if (!p.thread) {
    p.park_count.store(0);
    p.frame_holds_park = 0;
    return 1;
  }
  p.stop.store(1);
  p.park_count.store(0);
  p.frame_holds_park = 0;
  plat_event_set(&p.continue_event);
  // Its waits are a few milliseconds at most: it ends within 100 ms. Should
  // the machine not run it in that time, the stop still waits for its end
  // (nothing is freed under it), and says so.
  int in_time = plat_event_wait(&p.ended_event, 100);
  if (!in_time) fprintf(stderr, "stereo presenter: no end within 100 ms, waiting for it\n");
  plat_thread_join(p.thread);
  p.thread = nullptr;
  p.parked.store(0);
  p.ready.store(0);
  plat_event_destroy(&p.continue_event);
  plat_event_destroy(&p.parked_event);
  plat_event_destroy(&p.ended_event);
  return in_time;
}

// The eye buffers as the frame needs them this frame. The presenter is
// parked before any buffer is freed or reshaped, and stays parked while the
// mode is not 2 (it reads the buffers only then).
void stereo_buffers_step(void) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  presenter_t& p = presenter;
  int mode = app_settings.stereomode;
  int w = display_state.xres, h = display_state.yres;
  int wr = (w + 3) & ~3;
  auto hold = [&]() {
    if (!p.frame_holds_park) {
      stereo_presenter_park();
      p.frame_holds_park = 1;
    }
  };
  if (mode == 1 || mode == 2) {
    int want = buffers_wanted(mode);
    bool reshape = s.index.load() < 0 || s.eye[0].width != wr || s.eye[0].height != h ||
                   s.count < want || (mode == 2 && s.composed.width != w);
    if (reshape) {
      hold();
      free_eye_buffers();
      alloc_eye_buffers(want, w, h);
    }
    if (mode == 2 && s.count == 4) {
      if (!p.thread) {
        // A new presenter starts parked when the frame holds a park.
        stereo_presenter_start();
      }
      if (p.frame_holds_park) {
        p.frame_holds_park = 0;
        stereo_presenter_unpark();
      }
    } else if (p.thread) {
      hold();
    }
  } else {
    if (p.thread) hold();
    if (s.index.load() >= 0) free_eye_buffers();
  }
}

// The buffer this frame draws into, or null without eye buffers. In the
// 2D, 1D and "()" modes the eye follows the pool's finished frames, so the
// two eyes of a pair are two computed frames; the 3D modes alternate every
// frame.
const stereo_buffer_t* stereo_frame_buffer(void) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  int i = s.index.load();
  if (i < 0 || s.count == 0) return nullptr;
  int mode = app_settings.stereomode;
  int n = mode == 1 ? 2 : s.count;
  int piano_modes = func_mode == MODE_X || func_mode == MODE_XTTE || func_mode == MODE_A16;
  if (active_program.entry && func_mode != MODE_XYZRGB && func_mode != MODE_XYZTRGB &&
      !(menu_host.piano_enabled && piano_modes)) {
    i = graph_pool.frame_count & (n - 1);
    s.index.store(i);
  }
  return &s.eye[i & (n - 1)];
}

// The eye of this frame: 0 even, 1 odd; -1 in mono (no eye buffers, and
// mode 3).
int stereo_eye_of_frame(void) {
  int mode = app_settings.stereomode;
  if (mode != 1 && mode != 2) return -1;
  int i = stereo_eye_buffers.index.load();
  return i < 0 ? -1 : (i & 1);
}

// The end of a frame drawn into an eye buffer. Mode 1: after the right eye,
// the composite of both (each through its colour mask) is presented; the
// eye toggles. Mode 2: the eye buffer advances, and the presenter's latest
// picture, if any is new, is shown.
void stereo_present_step(void) {
  stereo_eye_buffers_t& s = stereo_eye_buffers;
  int i = s.index.load();
  if (i < 0) return;
  if (app_settings.stereomode == 1) {
    if (i == 1 && s.eye[0].base) {
      uint32_t* base;
      int pitch, w, h;
      if (lock_frame_buffer(&base, &pitch, &w, &h) > 0) {
        const stereo_buffer_t &l = s.eye[0], &r = s.eye[1];
        uint32_t lm = (uint32_t)app_settings.stereoleftmask, rm = (uint32_t)app_settings.stereorightmask;
        int cw = w < l.width ? w : l.width, ch = h < l.height ? h : l.height;
        for (int y = ch - 1; y >= 0; y--) {
          uint32_t* d = (uint32_t*)((char*)base + (size_t)y * pitch);
          const uint32_t* a = (const uint32_t*)((const char*)l.base + (size_t)y * l.pitch);
          const uint32_t* b = (const uint32_t*)((const char*)r.base + (size_t)y * r.pitch);
          for (int x = 0; x < cw; x++) d[x] = (a[x] & lm) | (b[x] & rm);
        }
        unlock_frame_buffer();
        present_frame();
      }
    }
    s.index.store((i - 1) & 1);
    return;
  }
  if (app_settings.stereomode != 2) return;
  s.index.store((i + 1) & 3);
  presenter_t& p = presenter;
  if (!p.ready.load() || !s.composed.base) return;
  uint32_t* base;
  int pitch, w, h;
  if (lock_frame_buffer(&base, &pitch, &w, &h) > 0) {
    const stereo_buffer_t& c = s.composed;
    int cw = w < c.width ? w : c.width, ch = h < c.height ? h : c.height;
    for (int y = 0; y < ch; y++)
      memcpy((char*)base + (size_t)y * pitch, (const char*)c.base + (size_t)y * c.pitch, (size_t)cw * 4);
    unlock_frame_buffer();
    present_frame();
    stereo_presented_count++;
  }
  p.ready.store(0);
}

uint32_t stereo_presented_count;

void stereo_shutdown(void) {
  stereo_presenter_stop();
  free_eye_buffers();
}
