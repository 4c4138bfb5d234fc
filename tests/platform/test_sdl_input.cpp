// Keyboard and mouse through the real SDL event path (offscreen driver):
// scan-code table, key-event ring with modifiers and characters, buffered
// keyboard state, mouse buttons, wheel and motion smoothing.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "tests/sdl_typing.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

struct InputTest : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_EQ(plat_video_init(), 0);
    display_state.xres = 64;
    display_state.yres = 48;
    display_state.fullscreen = 0;
    ASSERT_EQ(plat_window_create("input test"), 0);
  }
  void SetUp() override {
    drain();
    plat_key_ring_reset();
    plat_key_states_clear();
    ASSERT_EQ(initdirectinput_keyboard(), 1);
    ASSERT_EQ(initdirectinput_mouse(), 1);
    while (read_key_event()) {}
  }
  // The message loop's drain: every message to the window's key handling,
  // then the ring is published.
  static void drain() {
    plat_msg m;
    while (plat_peek_message(&m)) plat_key_message(&m);
    plat_key_ring_publish();
  }
  static void key(SDL_Scancode sc, bool down) {
    qp_sdl_push_key(sc, down);
  }
  static void text(const char* s) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, s, sizeof e.text.text - 1);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
};

TEST_F(InputTest, ScanCodeTable) {
  struct { int sdl; int set1; } cases[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_F24, 0}, {SDL_SCANCODE_UNKNOWN, 0}, {-1, 0}, {100000, 0},
  };
  for (auto& c : cases) EXPECT_EQ(plat_scancode_to_set1(c.sdl), c.set1) << "SDL scancode " << c.sdl;
  // The letters in keyboard order give the set-1 rows.
  const char* letters = "qwertyuiopasdfghjklzxcvbnm";
  const int codes[26] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20,
                         0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
  for (int i = 0; i < 26; i++)
    EXPECT_EQ(plat_scancode_to_set1(SDL_SCANCODE_A + (letters[i] - 'a')), codes[i]) << letters[i];
  // No two keys share a set-1 code, except the two keys beside Enter.
  int seen[256] = {};
  for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
    int k = plat_scancode_to_set1(sc);
    if (k) seen[k]++;
  }
  for (int k = 1; k < 256; k++) EXPECT_LE(seen[k], k == 0x2B ? 2 : 1) << std::hex << k;
  for (int k = 1; k < 256; k++)
    if (seen[k]) { EXPECT_EQ(plat_scancode_to_set1(plat_set1_to_scancode(k)), k); }
}

TEST_F(InputTest, ShiftAGivesOneEventWithCharacter) {
  key(SDL_SCANCODE_LSHIFT, true);
  key(SDL_SCANCODE_A, true);
  text("A");
  key(SDL_SCANCODE_A, false);
  key(SDL_SCANCODE_LSHIFT, false);
  drain();
  EXPECT_EQ(read_key_event(), 0x10000u | 0x1E00u | 'A');
  EXPECT_EQ(read_key_event(), 0u);
  EXPECT_EQ(key_modifiers, 0u);
  // The keyboard device saw four changes; A is up with its latch left at 2.
  EXPECT_EQ(read_keyboard_events(), 4);
  EXPECT_EQ(key_states.down[0x1E], 0);
  EXPECT_EQ(key_states.latch[0x1E], 2);
  EXPECT_EQ(key_states.latch[0x2A], 2);
}

// A whole keystroke read in one go: each press keeps the modifiers held at
// that moment and its place in the order of presses, though every key is up
// again by the time the events are read.
TEST_F(InputTest, PressKeepsItsModifiersAndOrderWithinOneRead) {
  key(SDL_SCANCODE_RALT, true);
  key(SDL_SCANCODE_LCTRL, true);
  key(SDL_SCANCODE_F4, true);
  key(SDL_SCANCODE_RALT, false);
  key(SDL_SCANCODE_LCTRL, false);
  key(SDL_SCANCODE_F4, false);
  key(SDL_SCANCODE_RSHIFT, true);
  key(SDL_SCANCODE_F7, true);
  key(SDL_SCANCODE_RSHIFT, false);
  key(SDL_SCANCODE_F7, false);
  key(SDL_SCANCODE_KP_ENTER, true);
  key(SDL_SCANCODE_KP_ENTER, false);
  drain();
  EXPECT_EQ(read_keyboard_events(), 12);
  struct { int scan; uint32_t mods; } cases[] = {
      {0xB8, 0}, {0x1D, KEY_MOD_RALT}, {0x3E, KEY_MOD_RALT | KEY_MOD_LCTRL},
      {0x36, 0}, {0x41, KEY_MOD_RSHIFT}, {0x9C, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    int k = cases[i].scan;
    EXPECT_EQ(key_states.down[k], 0) << std::hex << k;
    EXPECT_EQ(key_states.latch[k], 2) << std::hex << k;
    EXPECT_EQ(key_press_modifiers(k), cases[i].mods) << std::hex << k;
    if (i > 0) {
      EXPECT_GT(key_states.press_order[k], key_states.press_order[cases[i - 1].scan]) << std::hex << k;
    }
  }
  // A press read later comes after all of them.
  key(SDL_SCANCODE_F4, true);
  drain();
  EXPECT_EQ(read_keyboard_events(), 1);
  EXPECT_GT(key_states.press_order[0x3E], key_states.press_order[0x9C]);
  EXPECT_EQ(key_press_modifiers(0x3E), 0u);
  key(SDL_SCANCODE_F4, false);
  drain();
  read_keyboard_events();
}

TEST_F(InputTest, HeldKeyIsDownWithLatchThree) {
  key(SDL_SCANCODE_UP, true);
  drain();
  EXPECT_EQ(read_keyboard_events(), 1);
  EXPECT_EQ(key_states.down[0xC8], 1);
  EXPECT_EQ(key_states.latch[0xC8], 3);
  key(SDL_SCANCODE_UP, false);
  drain();
  EXPECT_EQ(read_keyboard_events(), 1);
  EXPECT_EQ(key_states.down[0xC8], 0);
  EXPECT_EQ(key_states.latch[0xC8], 2);
}

TEST_F(InputTest, ReleasingOneShiftClearsBoth) {
  key(SDL_SCANCODE_LSHIFT, true);
  key(SDL_SCANCODE_RSHIFT, true);
  drain();
  EXPECT_EQ(key_modifiers, KEY_MOD_LSHIFT | KEY_MOD_RSHIFT);
  key(SDL_SCANCODE_RSHIFT, false);
  key(SDL_SCANCODE_B, true);
  drain();
  EXPECT_EQ(key_modifiers, 0u);
  EXPECT_EQ(read_key_event(), 0x3000u);
}

TEST_F(InputTest, ExtendedKeysAndControlCharacters) {
  key(SDL_SCANCODE_RIGHT, true);
  key(SDL_SCANCODE_RETURN, true);
  key(SDL_SCANCODE_ESCAPE, true);
  key(SDL_SCANCODE_BACKSPACE, true);
  key(SDL_SCANCODE_TAB, true);
  key(SDL_SCANCODE_RCTRL, true);
  key(SDL_SCANCODE_C, true);
  text("c");  // a text event under Ctrl adds nothing
  key(SDL_SCANCODE_RETURN, true);
  key(SDL_SCANCODE_RCTRL, false);
  key(SDL_SCANCODE_LALT, true);
  key(SDL_SCANCODE_F4, true);
  key(SDL_SCANCODE_LALT, false);
  key(SDL_SCANCODE_KP_ENTER, true);
  drain();
  EXPECT_EQ(read_key_event(), 0xCD00u);
  EXPECT_EQ(read_key_event(), 0x1C00u | 13);
  EXPECT_EQ(read_key_event(), 0x0100u | 27);
  EXPECT_EQ(read_key_event(), 0x0E00u | 8);
  EXPECT_EQ(read_key_event(), 0x0F00u | 9);
  EXPECT_EQ(read_key_event(), KEY_MOD_RCTRL | 0x2E00u | 3);
  EXPECT_EQ(read_key_event(), KEY_MOD_RCTRL | 0x1C00u | 10);
  EXPECT_EQ(read_key_event(), KEY_MOD_LALT | 0x3E00u);  // Alt+F4 reaches the program
  EXPECT_EQ(read_key_event(), 0x9C00u | 13);
  EXPECT_EQ(read_key_event(), 0u);
}

TEST_F(InputTest, Utf8TextBecomesLatin1Bytes) {
  key(SDL_SCANCODE_E, true);
  text("\xC3\xA9");  // e acute
  key(SDL_SCANCODE_Q, true);
  text("\xE2\x82\xAC");  // euro sign: no single byte, no character
  drain();
  EXPECT_EQ(read_key_event(), 0x1200u | 0xE9);
  EXPECT_EQ(read_key_event(), 0x1000u);
}

// Ctrl and Alt held, as AltGr is reported: a key's character is typed, and a
// key whose character has no byte (a euro sign, a quotation mark) types
// nothing and is no Ctrl shortcut either.
TEST_F(InputTest, CtrlAltKeyWithoutAByteIsNoShortcut) {
  key(SDL_SCANCODE_LCTRL, true);
  key(SDL_SCANCODE_RALT, true);
  key(SDL_SCANCODE_Q, true);
  text("@");
  key(SDL_SCANCODE_V, true);
  text("\xE2\x80\x9E");
  key(SDL_SCANCODE_S, true);
  drain();
  const uint32_t altgr = KEY_MOD_LCTRL | KEY_MOD_RALT;
  EXPECT_EQ(read_key_event(), altgr | 0x1000u | '@');
  EXPECT_EQ(read_key_event(), altgr | 0x1F00u);  // no text: Ctrl+Alt+S as it stands
  EXPECT_EQ(read_key_event(), 0u);
  read_keyboard_events();
  EXPECT_EQ(key_states.down[SC_V], 1);  // the keyboard device saw the key
}

// The same rule for the clipboard's text, which keeps control codes (line
// ends, tabs) for the paste to turn into the editor's own; the way out is
// its inverse for every byte the editor holds.
TEST(DesktopText, Utf8ToCharactersAndBack) {
  const struct { std::string in, chars; } cases[] = {
      {"a\r\n\tb", "a\r\n\tb"},
      {"\xC3\xA9\xC2\xB0\xC3\x97\xC2\x80", "\xE9\xB0\xD7\x80"},
      {"\xEF\xBB\xBFx", "x"},                              // byte-order mark: no character
      {"5\xE2\x82\xAC\xF0\x9F\x98\x80!", "5!"},             // beyond U+00FF: left out
      {"a\xC3", "a"}, {"a\xC3z", "az"}, {"\x80\xBFz", "z"},  // broken sequences
      {std::string("a\0b", 3), "ab"},                        // U+0000 never arrives
  };
  for (const auto& c : cases) {
    char out[64];
    size_t n = plat_utf8_to_chars(c.in.data(), c.in.size(), out);
    EXPECT_EQ(std::string(out, n), c.chars) << c.in;
  }
  std::string all;
  for (int b = 1; b < 256; b++) all += (char)b;
  std::string utf8(2 * all.size(), 0), back(all.size(), 0);
  utf8.resize(plat_chars_to_utf8(all.data(), all.size(), utf8.data()));
  EXPECT_EQ(utf8.size(), 127u + 2 * 128u);
  back.resize(plat_utf8_to_chars(utf8.data(), utf8.size(), back.data()));
  EXPECT_EQ(back, all);
}

TEST_F(InputTest, FrameSeesOnlyEventsBeforeItsPublish) {
  plat_msg m = {};
  m.kind = PLAT_MSG_KEYDOWN;
  m.scan = 0x1E;
  plat_key_message(&m);
  plat_key_ring_publish();
  m.scan = 0x30;
  plat_key_message(&m);  // arrives after the publish
  EXPECT_EQ(read_key_event(), 0x1E00u);
  EXPECT_EQ(read_key_event(), 0u);
  plat_key_ring_publish();
  EXPECT_EQ(read_key_event(), 0x3000u);
}

TEST_F(InputTest, FullRingKeepsTheOldest) {
  plat_msg m = {};
  m.kind = PLAT_MSG_KEYDOWN;
  for (int i = 0; i < 300; i++) {
    m.scan = 1 + i % 0x50;
    if (m.scan == 0x1D || m.scan == 0x2A || m.scan == 0x36 || m.scan == 0x38) m.scan = 0x39;
    plat_key_message(&m);
  }
  plat_key_ring_publish();
  int n = 0;
  key_event e;
  while ((e = read_key_event()) != 0) {
    int want = 1 + n % 0x50;
    if (want == 0x1D || want == 0x2A || want == 0x36 || want == 0x38) want = 0x39;
    EXPECT_EQ(e, (uint32_t)want << 8) << n;
    n++;
  }
  EXPECT_EQ(n, 255);
}

TEST_F(InputTest, MouseButtonsAndWheelThroughSdl) {
  SDL_Event e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.state = SDL_PRESSED;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 5;
  e.motion.yrel = -3;
  SDL_PushEvent(&e);
  drain();
  float dx, dy, dz;
  int b;
  read_mouse_smoothed(&dx, &dy, &dz, &b);
  EXPECT_EQ(b, 2);
  EXPECT_FLOAT_EQ(dz, -240.0f);
  EXPECT_FLOAT_EQ(dx, 5.0f);
  EXPECT_FLOAT_EQ(dy, -3.0f);
  e = {};
  e.type = SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_RIGHT;
  SDL_PushEvent(&e);
  drain();
  read_mouse_smoothed(&dx, &dy, &dz, &b);
  EXPECT_EQ(b, 0);
}

TEST_F(InputTest, MouseReportsEvery8msReadEvery2msGiveQuarterSteps) {
  float dx, dy, dz;
  int b;
  // Learn the report interval from regular groups.
  for (uint32_t t = 100; t <= 124; t += 8) plat_mouse_device_event(0, 8, t);
  read_mouse_smoothed_at(1.0, &dx, &dy, &dz, &b);
  for (int i = 0; i < 4; i++) read_mouse_smoothed_at(2.0 + i, &dx, &dy, &dz, &b);  // drain what is carried
  double now = 10.0;
  read_mouse_smoothed_at(now, &dx, &dy, &dz, &b);
  uint32_t t = 132;
  for (int cycle = 0; cycle < 3; cycle++) {
    for (int r = 0; r < 4; r++) {
      if (r == 0) plat_mouse_device_event(0, 8, t);
      now += 0.002;
      read_mouse_smoothed_at(now, &dx, &dy, &dz, &b);
      EXPECT_NEAR(dx, 2.0f, 1e-3) << "cycle " << cycle << " read " << r;
    }
    t += 8;
  }
}

TEST_F(InputTest, ClickGroupStaysOutOfTheIntervalEstimate) {
  float dx, dy, dz;
  int b;
  plat_mouse_device_event(0, 8, 100);
  plat_mouse_device_event(0, 8, 108);
  plat_mouse_device_event(12, 0x80, 108);  // a click in that group
  plat_mouse_device_event(0, 8, 116);
  plat_mouse_device_event(0, 8, 124);
  read_mouse_smoothed_at(1.0, &dx, &dy, &dz, &b);
  EXPECT_FLOAT_EQ(dx, 32.0f);  // nothing learned: raw sums
  EXPECT_EQ(b, 1);
  plat_mouse_device_event(0, 8, 132);
  read_mouse_smoothed_at(1.002, &dx, &dy, &dz, &b);
  EXPECT_FLOAT_EQ(dx, 8.0f);  // still raw, although the read came only 2 ms later
}

TEST_F(InputTest, LosingTheFocusReleasesHeldKeys) {
  key(SDL_SCANCODE_W, true);
  drain();
  read_keyboard_events();
  EXPECT_EQ(key_states.down[0x11], 1);
  plat_input_acquire(0);
  EXPECT_EQ(key_states.down[0x11], 0);
  key(SDL_SCANCODE_S, true);  // not reported while away
  drain();
  EXPECT_EQ(read_keyboard_events(), 0);
  plat_input_acquire(1);
}

TEST_F(InputTest, ActivationClearsModifiersAndButtons) {
  key(SDL_SCANCODE_LCTRL, true);
  drain();
  plat_mouse_device_event(12, 0x80, 50);
  plat_msg m = {};
  m.kind = PLAT_MSG_ACTIVATEAPP;
  m.active = 0;
  plat_key_message(&m);
  EXPECT_EQ(key_modifiers, 0u);
  float dx, dy, dz;
  int b;
  read_mouse_smoothed_at(1.0, &dx, &dy, &dz, &b);
  EXPECT_EQ(b, 0);
}

}  // namespace
