// The keyboard piano of the frame (the menu's Enable Piano): whether it is
// on and playing, its toggle and keys, and its on-screen keyboard with the
// oscilloscope.
#include <cmath>
#include <cstring>

#include "app/app.h"
#include "audio/audio.h"
#include "builtins/builtins.h"

int frame_piano_on(void) { return menu_host.piano_enabled != 0; }

int frame_piano_playing(void) {
  return frame_piano_on() && (func_mode == MODE_X || func_mode == MODE_XTTE || func_mode == MODE_A16) &&
         active_program.entry != nullptr;
}

static void scope_draw(int w, int h);
static void piano_labels_draw(int x0, int y0);

// The on-screen keyboard of the piano, centred at the bottom: 52 white keys
// with their black keys, the sounding notes, the computer keys that play
// them, and the oscilloscope.
void frame_piano_draw(void) {
  int w = frame_target.width, h = frame_target.height;
  int x0 = w / 2 - 320, y0 = h - 96;
  draw_fill_rect(x0 + 9, y0, x0 + 632, h - 48, 0xFFFFFF);
  for (int x = x0 + 20; x <= x0 + 620; x += 12) draw_fill_rect(x, y0, x + 1, y0 + 48, 0);
  draw_fill_rect(x0 + 18, y0, x0 + 25, y0 + 32, 0x404040);
  // The black keys of each octave, x1 exclusive.
  static const int black[5][2] = {{-44, -37}, {-30, -23}, {-8, -1}, {5, 12}, {18, 25}};
  for (int c = x0 + 84; c <= x0 + 588; c += 84)
    for (auto& k : black) draw_fill_rect(c + k[0], y0, c + k[1], y0 + 32, 0x404040);
  // The notes that have a sounding voice; the labels follow the octave shift.
  for (int note = 21; note <= 108; note++)
    if (synth_note_map[note] >= 0) piano_key_highlight(note, 128, x0, y0);
  x0 += 7 * piano_effective_shift;
  if (h >= 127) piano_labels_draw(x0, y0);
  scope_draw(w, h);
}

// The last output as an oscilloscope trace, started a whole number of
// periods of the current note after the last trace (so a steady tone stands
// still) and as late as leaves a frame's width of samples.
static void scope_draw(int w, int h) {
  static int last_start;
  double hz = std::pow(2.0, (synth_last_note - 57) / 12.0) * 220;
  int period = (int)std::lrint(app_settings.samplerate / hz);
  if (period < 1) return;
  int s = ((period * (((scope_write_index - last_start - w) & 0x3FFF) / period)) + last_start) & 0x3FFF;
  last_start = s;
  int p = 0;
  for (int x = 0; x < w; x++) {
    int y = h / 2 + ((h * scope_ring[s]) >> 16);
    if (x == 0) p = y;
    draw_vline(x, p + 1 >= y ? y : p + 1, y + 1 > p ? y + 1 : p, 0xFFFFFF);
    p = y;
    if (x % 16 == 0) dsound_stream_fill();
    s = (s + 1) & 0x3FFF;
  }
}

static void piano_labels_draw(int x0, int y0) {
  static const int upper_x[8] = {294, 308, 330, 343, 355, 378, 392, 414};
  static const int lower_x[7] = {210, 224, 246, 259, 272, 294, 308};
  bitmap_text_printf(0, x0 + 271, y0 + 17, 0x909090, -1, "%c", 0x60);
  for (int i = 0; i < 8; i++) bitmap_text_printf(0, x0 + upper_x[i], y0 + 17, 0x909090, -1, "%c", "2356790="[i]);
  bitmap_text_printf(0, x0 + 427, y0 + 17, 0x909090, -1, "%c", 0x1B);
  for (int i = 0; i < 7; i++) bitmap_text_printf(0, x0 + lower_x[i], y0 + 24, 0x909090, -1, "%c", "SDGHJL;"[i]);
  bitmap_text_printf(0, x0 + 275, y0 + 34, 0x808080, -1, "Ta");
  bitmap_text_printf(0, x0 + 289, y0 + 34, 0x808080, -1, "Q  W  E  R  T  Y  U  I  O  P  [  ]  \\");
  bitmap_text_printf(0, x0 + 205, y0 + 41, 0x808080, -1, "Z  X  C  V  B  N  M  ,  .  /");
}

// Keypad Enter pressed without Ctrl turns the piano on or off (every key
// latch is cleared and the pending key events are dropped); then the
// piano's keys, unless it was just turned off. The press counts from its
// latch, with the Ctrl of that press, so a tap shorter than the frame is
// not lost; Ctrl+keypad Enter is the editor's compile key.
void frame_piano_keys(void) {
  if (key_states.latch[SC_KP_ENTER] && !(key_press_modifiers(SC_KP_ENTER) & (KEY_MOD_LCTRL | KEY_MOD_RCTRL))) {
    menu_toggle_piano(-1);
    memset(key_states.latch, 0, sizeof key_states.latch);
    while (read_key_event()) {}
    if (!frame_piano_on()) return;
  }
  piano_key_step(&key_states, frame_piano_on());
}
