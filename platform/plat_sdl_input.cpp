// Keyboard and mouse over SDL2: the set-1 scan-code table, the key-event
// ring of the window, and the two buffered devices (keyboard state by scan
// code, mouse motion smoothed over frames).
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>

// ---- scan codes -----------------------------------------------------------
// One fixed table: SDL scancode -> PC set-1 scan code, 0x80 marking the
// extended (E0-prefixed) keys, as DirectInput numbers them.
struct scan_pair { uint16_t sdl; uint8_t set1; };
static const scan_pair scan_pairs[] = {
  {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
  {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06},
  {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
  {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
  {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
  {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
  {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
  {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
  {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
  {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_A, 0x1E},
  {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
  {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24},
  {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
  {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A},
  {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C},
  {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F},
  {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
  {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
  {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
  {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B},
  {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
  {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41},
  {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
  {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},
  {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A},
  {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D},
  {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
  {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
  {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
  {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66},
  {SDL_SCANCODE_INTERNATIONAL2, 0x70}, {SDL_SCANCODE_INTERNATIONAL1, 0x73},
  {SDL_SCANCODE_INTERNATIONAL4, 0x79}, {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
  {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_KP_EQUALS, 0x8D},
  {SDL_SCANCODE_AUDIOPREV, 0x90}, {SDL_SCANCODE_AUDIONEXT, 0x99},
  {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_MUTE, 0xA0},
  {SDL_SCANCODE_CALCULATOR, 0xA1}, {SDL_SCANCODE_AUDIOPLAY, 0xA2}, {SDL_SCANCODE_AUDIOSTOP, 0xA4},
  {SDL_SCANCODE_VOLUMEDOWN, 0xAE}, {SDL_SCANCODE_VOLUMEUP, 0xB0}, {SDL_SCANCODE_AC_HOME, 0xB2},
  {SDL_SCANCODE_KP_COMMA, 0xB3}, {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, 0xB7},
  {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_HOME, 0xC7},
  {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_LEFT, 0xCB},
  {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_DOWN, 0xD0},
  {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3},
  {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC}, {SDL_SCANCODE_APPLICATION, 0xDD},
  {SDL_SCANCODE_POWER, 0xDE}, {SDL_SCANCODE_SLEEP, 0xDF},
};

static uint8_t sdl_to_set1[SDL_NUM_SCANCODES];
static uint16_t set1_to_sdl[256];
static bool scan_table_ready;

static void scan_table_build(void) {
  if (scan_table_ready) return;
  for (const scan_pair& p : scan_pairs) {
    sdl_to_set1[p.sdl] = p.set1;
    if (!set1_to_sdl[p.set1]) set1_to_sdl[p.set1] = p.sdl;
  }
  scan_table_ready = true;
}

int plat_scancode_to_set1(int sdl_scancode) {
  scan_table_build();
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  return sdl_to_set1[sdl_scancode];
}

int plat_set1_to_scancode(int set1) {
  scan_table_build();
  if (set1 <= 0 || set1 > 255) return 0;
  return set1_to_sdl[set1];
}

// ---- key-event ring ---------------------------------------------------------
// The window procedure writes, the frame reads; both on the main thread. The
// published index confines a frame to the events that arrived before it.
key_state_arrays key_states;
uint32_t key_modifiers;
static key_event key_ring[256];
static uint8_t ring_write, ring_published, ring_read;

static bool lctrl_key_held, altgr_held;

void plat_key_ring_reset(void) {
  ring_write = ring_published = ring_read = 0;
  key_modifiers = 0;
  lctrl_key_held = altgr_held = false;
}

void plat_key_states_clear(void) { memset(&key_states, 0, sizeof key_states); }

// The modifier keys' scan codes and their bits in a key_event.
static const struct { uint8_t scan; uint32_t bit; } modifier_keys[] = {
    {0x2A, KEY_MOD_LSHIFT}, {0x36, KEY_MOD_RSHIFT}, {0x1D, KEY_MOD_LCTRL},
    {0x9D, KEY_MOD_RCTRL},  {0x38, KEY_MOD_LALT},   {0xB8, KEY_MOD_RALT}};

static uint32_t modifier_bit(int scan) {
  for (const auto& k : modifier_keys)
    if (k.scan == scan) return k.bit;
  return 0;
}

// ---- AltGr -------------------------------------------------------------------
// Windows reports AltGr as left Ctrl and right Alt held together, and the
// editor, the menus and the dialogs read it so: Ctrl with Alt opens no menu,
// and the character it makes is typed. Where the right Alt key is the
// layout's AltGr its press is reported the same way: left Ctrl goes down
// just before it and up just after its release, unless the left Ctrl key
// itself is held then (its own press and release while AltGr holds left
// Ctrl change nothing). Whether right Alt is AltGr is read from the keyboard
// map at each press, so a layout change while the program runs counts from
// the next press on.

int plat_altgr_key(int scan, int down, int repeat, int* ctrl_before, int* ctrl_after) {
  *ctrl_before = *ctrl_after = 0;
  if (scan == SC_LCTRL) {
    lctrl_key_held = down;
    return altgr_held ? 0 : 1;
  }
  if (scan != SC_RALT) return 1;
  if (down) {
    if (altgr_held || repeat || plat_x11_right_alt_is_altgr() != 1) return 1;
    altgr_held = true;
    *ctrl_before = !lctrl_key_held;
  } else if (altgr_held) {
    altgr_held = false;
    *ctrl_after = !lctrl_key_held;
  }
  return 1;
}

void plat_key_message(const plat_msg* m) {
  switch (m->kind) {
  case PLAT_MSG_KEYDOWN:
    if (uint32_t bit = modifier_bit(m->scan)) {
      key_modifiers |= bit;
      return;
    }
    if (!m->scan) return;
    key_ring[ring_write] = key_modifiers | ((uint32_t)m->scan << 8);
    // A full ring keeps its oldest events; the newest overwrites this slot.
    if ((uint8_t)(ring_write + 1) != ring_read) ring_write++;
    return;
  case PLAT_MSG_KEYUP: {
    // Either Shift's release clears both.
    uint32_t bit = modifier_bit(m->scan);
    if (bit & (KEY_MOD_LSHIFT | KEY_MOD_RSHIFT)) bit = KEY_MOD_LSHIFT | KEY_MOD_RSHIFT;
    key_modifiers &= ~bit;
    return;
  }
  case PLAT_MSG_CHAR:
    if (ring_write != ring_read) key_ring[(uint8_t)(ring_write - 1)] |= (uint32_t)(m->chr & 0xFF);
    return;
  case PLAT_MSG_ACTIVATEAPP:
    key_modifiers = 0;
    lctrl_key_held = altgr_held = false;
    plat_mouse_clear_buttons_on_read();
    return;
  }
}

void plat_key_ring_publish(void) { ring_published = ring_write; }

key_event read_key_event(void) {
  if (ring_read == ring_published) return 0;
  return key_ring[ring_read++];
}

// ---- buffered devices -------------------------------------------------------
// The window feeds raw device events here while the devices are acquired;
// the frame drains them. Sized past DirectInput's 64 so a slow frame loses
// no key release.
struct device_event { uint8_t offset; int32_t data; uint32_t time; int x, y; };
enum { DEVICE_BUFFER = 512, READ_MAX = 64 };
struct device_queue {
  device_event ev[DEVICE_BUFFER];
  int head, count;
  bool overflow;
};
static device_queue kbd_queue, mouse_queue;
static bool kbd_created, mouse_created, devices_acquired;

static void queue_push(device_queue* q, int offset, int data, uint32_t time, int x = 0, int y = 0) {
  if (q->count == DEVICE_BUFFER) { q->overflow = true; return; }
  device_event& e = q->ev[(q->head + q->count) % DEVICE_BUFFER];
  e.offset = (uint8_t)offset;
  e.data = data;
  e.time = time;
  e.x = x;
  e.y = y;
  q->count++;
}

static int queue_take(device_queue* q, device_event* out, int max) {
  int n = q->count < max ? q->count : max;
  for (int i = 0; i < n; i++) out[i] = q->ev[(q->head + i) % DEVICE_BUFFER];
  q->head = (q->head + n) % DEVICE_BUFFER;
  q->count -= n;
  return n;
}

void plat_input_device_key(int scan, int down, uint32_t time) {
  if (!kbd_created || !devices_acquired || !scan) return;
  queue_push(&kbd_queue, scan, down ? 0x80 : 0, time);
}

void plat_mouse_device_event(int offset, int data, uint32_t time_ms) {
  int x = 0, y = 0;
  if (offset >= 12) plat_mouse_position(&x, &y);
  plat_mouse_device_event_at(offset, data, time_ms, x, y);
}

void plat_mouse_device_event_at(int offset, int data, uint32_t time_ms, int x, int y) {
  if (!mouse_created || !devices_acquired) return;
  queue_push(&mouse_queue, offset, data, time_ms, x, y);
}

// The button events of the last read, and the buttons pressed in it.
static plat_button_event read_buttons[READ_MAX];
static int read_button_count, read_pressed;

const plat_button_event* plat_mouse_read_buttons(int* count) {
  *count = read_button_count;
  return read_buttons;
}

int read_mouse_pressed(void) { return read_pressed; }

int plat_button_track(int* armed, const plat_button_event* e, int hit) {
  if (e->button != 0) return -1;
  if (e->down) {
    *armed = hit;
    return -1;
  }
  int clicked = *armed >= 0 && hit == *armed ? hit : -1;
  *armed = -1;
  return clicked;
}

enum { DOUBLE_CLICK_MS = 400, DOUBLE_CLICK_DISTANCE = 5 };

void plat_double_click_rule_get(plat_double_click_rule* rule) {
  rule->ms = DOUBLE_CLICK_MS;
  rule->distance = DOUBLE_CLICK_DISTANCE;
  int ms, distance;
  if (plat_x11_double_click(&ms, &distance) == 1) {
    if (ms > 0) rule->ms = ms;
    if (distance >= 0) rule->distance = distance;
  }
}

int plat_double_click(plat_click_memory* m, const plat_double_click_rule* rule, const plat_button_event* e, int hit) {
  if (e->button != 0 || !e->down) return 0;
  bool second = hit >= 0 && hit == m->control && (uint32_t)(e->time - m->time) <= (uint32_t)rule->ms &&
                abs(e->x - m->x) <= rule->distance && abs(e->y - m->y) <= rule->distance;
  if (second) {
    m->control = -1;
  } else {
    m->control = hit;
    m->time = e->time;
    m->x = e->x;
    m->y = e->y;
  }
  return second ? 1 : 0;
}

// Mouse smoothing state: learned report interval and carried motion.
static int mouse_buttons;
static int held_back;  // buttons whose press belonged to a box or dialog

void plat_mouse_hold_back(void) { held_back |= mouse_buttons; }
static bool mouse_clear_buttons;
static double mouse_last_group = -1, mouse_history[3] = {-1, -1, -1};
static float avg_interval = 1.0f, interval_sum, carried_budget, remainder_xyz[3];
static int interval_count;
static double mouse_prev_read;

int initdirectinput_keyboard(void) {
  memset(&kbd_queue, 0, sizeof kbd_queue);
  kbd_created = true;
  devices_acquired = true;
  key_modifiers = 0;
  return 1;
}

int initdirectinput_mouse(void) {
  memset(&mouse_queue, 0, sizeof mouse_queue);
  mouse_created = true;
  devices_acquired = true;
  mouse_buttons = held_back = 0;
  mouse_clear_buttons = false;
  avg_interval = 1.0f;
  interval_sum = 0;
  interval_count = 0;
  carried_budget = 0;
  remainder_xyz[0] = remainder_xyz[1] = remainder_xyz[2] = 0;
  mouse_last_group = -1;
  mouse_history[0] = mouse_history[1] = mouse_history[2] = -1;
  mouse_prev_read = plat_input_clock();
  return 1;
}

void plat_input_release(void) {
  kbd_created = mouse_created = false;
  devices_acquired = false;
  kbd_queue.count = mouse_queue.count = 0;
}

void plat_input_acquire(int active) {
  if (active) {
    if (!devices_acquired) {
      mouse_buttons = held_back = 0;
      key_modifiers = 0;
    }
    devices_acquired = true;
  } else {
    // Keys released while the window is away are never reported: none is
    // held any more as far as the program knows.
    devices_acquired = false;
    kbd_queue.count = mouse_queue.count = 0;
    memset(key_states.down, 0, sizeof key_states.down);
  }
}

// The modifier keys down as far as the events read so far tell, in the
// layout of key_state_arrays::press_mods.
static uint8_t modifiers_down(void) {
  uint32_t bits = 0;
  for (const auto& k : modifier_keys)
    if (key_states.down[k.scan]) bits |= k.bit;
  return (uint8_t)(bits >> 16);
}

static uint32_t presses_read;

int read_keyboard_events(void) {
  if (!kbd_created) return 0;
  device_event ev[READ_MAX];
  int n = queue_take(&kbd_queue, ev, READ_MAX);
  // In the order they happened: a press takes the modifiers held at that
  // moment, even when they are released again before the frame reads them.
  for (int i = 0; i < n; i++) {
    int scan = ev[i].offset;
    int down = (ev[i].data & 0x80) != 0;
    if (down) {
      key_states.press_mods[scan] = modifiers_down();
      key_states.press_order[scan] = ++presses_read;
      key_states.latch[scan] = 3;
    } else {
      key_states.latch[scan] &= ~1;
    }
    key_states.down[scan] = (uint8_t)down;
  }
  return n;
}

void plat_mouse_clear_buttons_on_read(void) { mouse_clear_buttons = true; }

void read_mouse_smoothed_at(double now, float* dx, float* dy, float* dz, int* buttons) {
  *dx = *dy = *dz = 0;
  *buttons = 0;
  if (!mouse_created) return;
  device_event ev[READ_MAX];
  if (mouse_queue.overflow) {
    mouse_queue.overflow = false;
    mouse_last_group = -1;
  }
  int n = queue_take(&mouse_queue, ev, READ_MAX);
  read_button_count = 0;
  read_pressed = 0;
  float raw[3] = {0, 0, 0};
  int motion_groups = 0;
  double prev_group = mouse_last_group;
  int i = 0;
  while (i < n) {
    uint32_t t = ev[i].time;
    mouse_history[2] = mouse_history[1];
    mouse_history[1] = mouse_history[0];
    mouse_history[0] = prev_group;
    double group_time = t;
    for (; i < n && ev[i].time == t; i++) {
      int ofs = ev[i].offset;
      if (ofs == 0 || ofs == 4 || ofs == 8) raw[ofs / 4] += (float)ev[i].data;
      else if (ofs >= 12 && ofs <= 15) {
        int bit = 1 << (ofs - 12);
        bool down = (ev[i].data & 0x80) != 0;
        if (down) {
          mouse_buttons |= bit, read_pressed |= bit;
          held_back &= ~bit;
        } else {
          mouse_buttons &= ~bit;
        }
        if (!down && (held_back & bit)) held_back &= ~bit;  // the release of a press that was not this reader's
        else read_buttons[read_button_count++] = {ofs - 12, down, ev[i].x, ev[i].y, ev[i].time};
        group_time = -1;  // a click keeps its group out of the interval estimate
      }
    }
    if (group_time != -1) {
      motion_groups++;
      if (mouse_history[0] != -1 && mouse_history[1] != -1 && mouse_history[2] != -1) {
        double d1 = group_time - mouse_history[0];
        double d2 = mouse_history[0] - mouse_history[1];
        double d3 = mouse_history[1] - mouse_history[2];
        double lo = d1 < d2 ? d1 : d2; if (d3 < lo) lo = d3;
        double hi = d1 > d2 ? d1 : d2; if (d3 > hi) hi = d3;
        if (lo * 2 >= hi) {
          interval_sum += (float)(d1 + d2 + d3);
          interval_count += 3;
          avg_interval = interval_sum / (float)interval_count;
        }
      }
    }
    prev_group = group_time;
  }
  mouse_last_group = prev_group;
  if (mouse_clear_buttons) {
    mouse_clear_buttons = false;
    mouse_buttons = held_back = 0;
    read_pressed = 0;
  }
  *buttons = mouse_buttons & ~held_back;
  float elapsed = (float)((now - mouse_prev_read) * 1000.0);
  mouse_prev_read = now;
  if (interval_count == 0) {
    *dx = raw[0]; *dy = raw[1]; *dz = raw[2];
    return;
  }
  float budget = motion_groups * avg_interval + carried_budget;
  if (budget > avg_interval + elapsed) budget = avg_interval + elapsed;
  float factor;
  if (elapsed >= budget) { factor = 1; carried_budget = 0; }
  else { factor = elapsed / budget; carried_budget = budget - elapsed; }
  float* out[3] = {dx, dy, dz};
  for (int k = 0; k < 3; k++) {
    remainder_xyz[k] += raw[k];
    *out[k] = remainder_xyz[k] * factor;
    remainder_xyz[k] -= *out[k];
  }
}

void read_mouse_smoothed(float* dx, float* dy, float* dz, int* buttons) {
  read_mouse_smoothed_at(plat_input_clock(), dx, dy, dz, buttons);
}

void read_mouse_whole(float* dx, float* dy, float* dz, int* buttons) {
  read_mouse_smoothed(dx, dy, dz, buttons);
  float* out[3] = {dx, dy, dz};
  for (int k = 0; k < 3; k++) {
    *out[k] += remainder_xyz[k];
    remainder_xyz[k] = 0;
  }
}

// ---- clock of the input layer ----------------------------------------------
double plat_input_clock(void) { return plat_seconds(); }

// ---- queue and layout probes ----------------------------------------------------

int plat_key_or_button_pending(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP) > 0 ||
         SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP) > 0;
}

int plat_keyboard_layout_english(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return 1;
  return SDL_GetKeyFromScancode(SDL_SCANCODE_Q) == 'q' && SDL_GetKeyFromScancode(SDL_SCANCODE_W) == 'w' &&
         SDL_GetKeyFromScancode(SDL_SCANCODE_Y) == 'y' && SDL_GetKeyFromScancode(SDL_SCANCODE_SEMICOLON) == ';';
}
