// The display on SDL's offscreen driver: lock, clear, draw, present, read
// back; a resize keeps the picture; message boxes answered by script, their
// buttons and their text laid out to fit; clipboard text.
#include "platform/platform.h"
#include "platform/plat_test.h"
#include "tests/sdl_typing.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct DisplayTest : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_EQ(plat_video_init(), 0);
    if (!plat_window_exists()) {
      display_state.xres = 64;
      display_state.yres = 48;
      display_state.fullscreen = 0;
      ASSERT_EQ(plat_window_create("display test"), 0);
    }
  }
};

TEST_F(DisplayTest, LockClearDrawPresent) {
  ASSERT_EQ(initdirectdraw(64, 48, 32), 1);
  uint32_t* px;
  int pitch, w, h;
  ASSERT_EQ(lock_frame_buffer(&px, &pitch, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(pitch, 256);
  EXPECT_EQ(display_state.locked, 1);
  ASSERT_EQ(clear_frame_buffer(0xFF203040u), 1);
  px[5 * (pitch / 4) + 7] = 0xFFFF0000u;
  unlock_frame_buffer();
  EXPECT_EQ(display_state.locked, 0);
  present_frame();
  std::vector<uint32_t> shown(64 * 48);
  ASSERT_EQ(plat_display_read_presented(shown.data(), 64, 48), 0);
  EXPECT_EQ(shown[0] & 0xFFFFFF, 0x203040u);
  EXPECT_EQ(shown[5 * 64 + 7] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(shown[47 * 64 + 63] & 0xFFFFFF, 0x203040u);
}

TEST_F(DisplayTest, ResizeKeepsTopLeftPicture) {
  ASSERT_EQ(initdirectdraw(64, 48, 32), 1);
  uint32_t* px;
  int pitch, w, h;
  ASSERT_EQ(lock_frame_buffer(&px, &pitch, &w, &h), 1);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 64; x++) px[y * 64 + x] = (uint32_t)(y << 8 | x);
  unlock_frame_buffer();
  ASSERT_EQ(plat_display_resize(80, 40), 1);
  EXPECT_EQ(display_state.xres, 80);
  EXPECT_EQ(display_state.yres, 40);
  ASSERT_EQ(lock_frame_buffer(&px, &pitch, &w, &h), 1);
  EXPECT_EQ(pitch, 320);
  EXPECT_EQ(px[10 * 80 + 20], (uint32_t)(10 << 8 | 20));
  EXPECT_EQ(px[39 * 80 + 63], (uint32_t)(39 << 8 | 63));
  EXPECT_EQ(px[3 * 80 + 70], 0u);  // new columns are black
  unlock_frame_buffer();
}

// A frame whose size the window does not have is shown scaled with its
// aspect kept and centred (as in full screen), and the pointer is where it
// shows on that picture: its position, a warp and the place of a button's
// events are frame pixels through the same scale and offset.
TEST_F(DisplayTest, ThePointerIsWhereThePictureShowsIt) {
  ASSERT_EQ(initdirectdraw(64, 48, 32), 1);
  initdirectinput_mouse();
  // 32 by 16 in the window of 64 by 48: twice as large, 8 rows of black
  // above and below.
  ASSERT_EQ(plat_display_resize(32, 16), 1);
  uint32_t* px;
  int pitch, w, h;
  ASSERT_EQ(lock_frame_buffer(&px, &pitch, &w, &h), 1);
  for (int i = 0; i < 32 * 16; i++) px[i] = 0xFF000000u | (uint32_t)i;
  unlock_frame_buffer();
  present_frame();
  std::vector<uint32_t> shown(64 * 48);
  ASSERT_EQ(plat_display_read_presented(shown.data(), 64, 48), 0);
  EXPECT_EQ(shown[3 * 64 + 30] & 0xFFFFFF, 0u);
  EXPECT_EQ(shown[(8 + 2 * 5) * 64 + 2 * 10] & 0xFFFFFF, 5u * 32 + 10);
  EXPECT_EQ(shown[(8 + 2 * 5 + 1) * 64 + 2 * 10 + 1] & 0xFFFFFF, 5u * 32 + 10);

  plat_mouse_warp(10, 5);
  int x, y, wx, wy;
  plat_mouse_position(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 5);
  SDL_GetMouseState(&wx, &wy);
  EXPECT_EQ(wx / 2, 10);
  EXPECT_EQ((wy - 8) / 2, 5);
  // A click there: its press and release, read together, both at (10, 5).
  qp_sdl_push_button(SDL_BUTTON_LEFT, true);
  qp_sdl_push_button(SDL_BUTTON_LEFT, false);
  plat_msg m;
  while (plat_peek_message(&m)) {}
  float dx, dy, dz;
  int buttons;
  read_mouse_whole(&dx, &dy, &dz, &buttons);
  EXPECT_EQ(buttons, 0);
  EXPECT_EQ(read_mouse_pressed(), 1);
  int n;
  const plat_button_event* e = plat_mouse_read_buttons(&n);
  ASSERT_EQ(n, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(e[i].button, 0);
    EXPECT_EQ(e[i].down, i == 0);
    EXPECT_EQ(e[i].x, 10);
    EXPECT_EQ(e[i].y, 5);
  }
  ASSERT_EQ(plat_display_resize(64, 48), 1);
  plat_mouse_warp(10, 5);
  SDL_GetMouseState(&wx, &wy);
  EXPECT_EQ(wx, 10);
  EXPECT_EQ(wy, 5);
}

// A control acts on the release of a press that began on it, the pointer
// still on it; nothing else clicks.
TEST(DrawnButtons, ActOnTheReleaseOfAPressThatBeganOnThem) {
  struct {
    std::vector<std::pair<int, int>> events;  // down, control under it
    std::vector<int> clicks;                  // per event
  } cases[] = {
      {{{1, 2}, {0, 2}}, {-1, 2}},
      {{{1, 2}, {0, 1}}, {-1, -1}},               // slid onto another
      {{{1, 2}, {0, -1}}, {-1, -1}},              // slid off
      {{{1, -1}, {0, 2}}, {-1, -1}},              // began outside
      {{{0, 2}}, {-1}},                           // a release alone
      {{{1, 0}, {0, 0}, {1, 0}, {0, 0}}, {-1, 0, -1, 0}},  // twice
  };
  for (auto& c : cases) {
    int armed = -1;
    for (size_t i = 0; i < c.events.size(); i++) {
      plat_button_event e = {0, c.events[i].first, 0, 0, 0};
      EXPECT_EQ(plat_button_track(&armed, &e, c.events[i].second), c.clicks[i]) << i;
    }
  }
  // The other buttons click nothing and leave a left press as it was.
  int armed = -1;
  plat_button_event left = {0, 1, 0, 0, 0}, right = {1, 0, 0, 0, 0}, up = {0, 0, 0, 0, 0};
  plat_button_track(&armed, &left, 1);
  EXPECT_EQ(plat_button_track(&armed, &right, 1), -1);
  EXPECT_EQ(plat_button_track(&armed, &up, 1), 1);
}

// A double-click is a second left press on the same control within the
// double-click time and distance of the first; releases between them and
// the other buttons change nothing, and a third press starts anew.
TEST(DrawnButtons, ADoubleClickIsTwoPressesOnOneControlWithinTheTimeAndDistance) {
  const plat_double_click_rule rule = {400, 5};
  struct press {
    uint32_t t;
    int x, y, control, button;
  };
  struct {
    const char *what;
    std::vector<press> presses;  // each followed by its release
    std::vector<int> doubles;
  } cases[] = {
      {"two quick presses", {{1000, 10, 10, 3, 0}, {1300, 12, 8, 3, 0}}, {0, 1}},
      {"at the limits", {{1000, 10, 10, 3, 0}, {1400, 15, 5, 3, 0}}, {0, 1}},
      {"1.5 s apart", {{1000, 10, 10, 3, 0}, {2500, 10, 10, 3, 0}}, {0, 0}},
      {"too far apart", {{1000, 10, 10, 3, 0}, {1100, 16, 10, 3, 0}}, {0, 0}},
      {"on another control", {{1000, 10, 10, 3, 0}, {1100, 10, 10, 4, 0}}, {0, 0}},
      {"on no control", {{1000, 10, 10, -1, 0}, {1100, 10, 10, -1, 0}}, {0, 0}},
      {"four presses", {{1000, 1, 1, 3, 0}, {1100, 1, 1, 3, 0}, {1200, 1, 1, 3, 0}, {1300, 1, 1, 3, 0}}, {0, 1, 0, 1}},
      {"a right press between", {{1000, 1, 1, 3, 0}, {1050, 1, 1, 3, 1}, {1100, 1, 1, 3, 0}}, {0, 0, 1}},
      {"over the clock's wrap", {{0xFFFFFF00u, 1, 1, 3, 0}, {0x40, 1, 1, 3, 0}}, {0, 1}},
  };
  for (auto &c : cases) {
    plat_click_memory m;
    for (size_t i = 0; i < c.presses.size(); i++) {
      const press &p = c.presses[i];
      plat_button_event down = {p.button, 1, p.x, p.y, p.t}, up = {p.button, 0, p.x, p.y, p.t + 50};
      EXPECT_EQ(plat_double_click(&m, &rule, &down, p.control), c.doubles[i]) << c.what << " " << i;
      EXPECT_EQ(plat_double_click(&m, &rule, &up, p.control), 0) << c.what << " " << i;
    }
  }
  // Without a desktop setting (no X here): 400 ms and 5 pixels.
  plat_double_click_rule got = {};
  plat_double_click_rule_get(&got);
  EXPECT_EQ(got.ms, 400);
  EXPECT_EQ(got.distance, 5);
}

// A button held back (its press was a dialog's) reads as up, and its
// release is no event; the next press is read as ever.
TEST_F(DisplayTest, AHeldBackButtonReachesNoReaderUntilReleased) {
  ASSERT_EQ(initdirectdraw(64, 48, 32), 1);
  initdirectinput_mouse();
  auto read = [](int *buttons) {
    plat_msg m;
    while (plat_peek_message(&m)) {}
    float dx, dy, dz;
    read_mouse_whole(&dx, &dy, &dz, buttons);
    int n;
    plat_mouse_read_buttons(&n);
    return n;
  };
  int buttons;
  qp_sdl_push_button(SDL_BUTTON_LEFT, true);
  qp_sdl_push_button(SDL_BUTTON_RIGHT, true);
  EXPECT_EQ(read(&buttons), 2);
  EXPECT_EQ(buttons, 3);
  plat_mouse_hold_back();
  EXPECT_EQ(read(&buttons), 0);
  EXPECT_EQ(buttons, 0);
  qp_sdl_push_button(SDL_BUTTON_LEFT, false);
  EXPECT_EQ(read(&buttons), 0);
  EXPECT_EQ(buttons, 0);
  EXPECT_EQ(read_mouse_pressed(), 0);
  qp_sdl_push_button(SDL_BUTTON_LEFT, true);
  EXPECT_EQ(read(&buttons), 1);
  EXPECT_EQ(buttons, 1);  // the right button is still held back
  qp_sdl_push_button(SDL_BUTTON_RIGHT, false);
  qp_sdl_push_button(SDL_BUTTON_LEFT, false);
  EXPECT_EQ(read(&buttons), 1);
  EXPECT_EQ(buttons, 0);
}

TEST_F(DisplayTest, HiddenPointsOutsideTheClientArea) {
  ASSERT_EQ(initdirectdraw(64, 48, 32), 1);
  EXPECT_EQ(is_client_point_hidden(0, 0), 0);
  EXPECT_EQ(is_client_point_hidden(63, 47), 0);
  EXPECT_EQ(is_client_point_hidden(64, 10), 1);
  EXPECT_EQ(is_client_point_hidden(-1, 10), 1);
}

TEST_F(DisplayTest, MessageBoxesTakeScriptedRepliesThenSafeDefaults) {
  int replies[] = {PLAT_ID_YES, PLAT_ID_NO};
  plat_message_box_script(replies, 2);
  EXPECT_EQ(plat_message_box("Save changes?", "Quixplot", PLAT_MB_YESNOCANCEL), PLAT_ID_YES);
  EXPECT_EQ(plat_message_box("Again?", "Quixplot", PLAT_MB_YESNOCANCEL), PLAT_ID_NO);
  // Nobody can answer on the offscreen driver: the safe answer.
  EXPECT_EQ(plat_message_box("Third?", "Quixplot", PLAT_MB_YESNOCANCEL), PLAT_ID_CANCEL);
  EXPECT_EQ(plat_message_box("Note", "Quixplot", PLAT_MB_OK), PLAT_ID_OK);
  ASSERT_EQ(plat_message_box_count(), 4);
  EXPECT_STREQ(plat_message_box_text(0), "Save changes?");
  EXPECT_STREQ(plat_message_box_caption(1), "Quixplot");
  EXPECT_STREQ(plat_message_box_text(2), "Third?");
  EXPECT_EQ(plat_message_box_text(4), nullptr);
}

// Each kind's buttons in order, the one Enter takes at first and the safe
// answer of Esc (the one a box with nobody to answer takes).
TEST(MessageBoxLayout, ButtonsOfEachKind) {
  struct {
    int kind;
    const char* labels;
    int enter, escape;
  } cases[] = {
      {PLAT_MB_OK, "OK", PLAT_ID_OK, PLAT_ID_OK},
      {PLAT_MB_OKCANCEL, "OK Cancel", PLAT_ID_OK, PLAT_ID_CANCEL},
      {PLAT_MB_YESNOCANCEL, "Yes No Cancel", PLAT_ID_YES, PLAT_ID_CANCEL},
      {PLAT_MB_YESNO, "Yes No", PLAT_ID_YES, PLAT_ID_NO},
  };
  for (auto& c : cases) {
    plat_box_button b[3];
    int enter = -1, escape = -1;
    int n = plat_message_box_buttons(c.kind, b, &enter, &escape);
    std::string labels;
    for (int i = 0; i < n; i++) labels += std::string(i ? " " : "") + b[i].label;
    EXPECT_EQ(labels, c.labels) << c.kind;
    ASSERT_TRUE(enter >= 0 && enter < n && escape >= 0 && escape < n) << c.kind;
    EXPECT_EQ(b[enter].id, c.enter) << c.kind;
    EXPECT_EQ(b[escape].id, c.escape) << c.kind;
    for (int i = 0; i < n; i++)
      EXPECT_EQ(b[i].mnemonic, b[i].id == PLAT_ID_YES ? 'Y' : b[i].id == PLAT_ID_NO ? 'N' : 0) << b[i].label;
  }
}

// Long texts wrap at blanks, a word longer than a line keeps its start and
// its end (a path its whole file name and the start and end of its
// folders, so that names that differ in the file name stay apart), line
// ends of every kind break, and a text taller than the room ends in "...".
// Every line fits the columns given.
TEST(MessageBoxLayout, TextsFitTheirRoom) {
  std::string path = "/home/user/" + std::string(230, 'd') + "/script.oc";
  std::string folder = "sounds/with/a/deep/folder/";
  struct {
    std::string text;
    int columns, rows;
    std::string want;
  } cases[] = {
      {"Save changes?", 40, 5, "Save changes?"},
      {"one two three four", 9, 5, "one two\nthree\nfour"},
      {"a\r\nb\rc\nd", 10, 5, "a\nb\nc\nd"},
      {"Crash: Line 1\n\nPlease send", 20, 5, "Crash: Line 1\n\nPlease send"},
      {"Save changes to " + path + "?", 30, 5, "Save changes to\n/home/us...dddddddd/script.oc?"},
      {folder + "clip1_with_a_longish_name.bin\n" + folder + "clip2_with_a_longish_name.bin", 36, 5,
       "so...r/clip1_with_a_longish_name.bin\nso...r/clip2_with_a_longish_name.bin"},
      {"C:\\data\\deep\\folder\\x.oc", 16, 5, "C:\\d...lder\\x.oc"},
      {"a/" + std::string(26, 'n') + "_end.bin", 20, 5, "a/nnn...nnnn_end.bin"},
      {"1\n2\n3\n4\n5", 10, 3, "1\n2\n..."},
      {"tab\tseparated", 20, 5, "tab separated"},
      {"", 10, 5, ""},
  };
  for (auto& c : cases) {
    std::vector<char> out((size_t)(c.columns + 1) * (size_t)c.rows + 1);
    int n = plat_message_box_lines(c.text.c_str(), c.columns, c.rows, out.data(), out.size());
    EXPECT_EQ(std::string(out.data()), c.want) << c.text;
    EXPECT_EQ(n, (int)std::count(c.want.begin(), c.want.end(), '\n') + 1) << c.text;
    std::string s = out.data();
    for (size_t at = 0, end; at <= s.size(); at = end + 1) {
      end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      EXPECT_LE(end - at, (size_t)c.columns) << c.text;
    }
  }
}

// The clipboard holds the desktop's form (UTF-8, LF line ends); the
// program's characters come back as they went, each line end as LF.
TEST_F(DisplayTest, ClipboardRoundTrip) {
  ASSERT_EQ(plat_clipboard_set("(x,y)\rx*y\r\n// \xE9\xB0"), 0);
  char* t = plat_clipboard_get();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "(x,y)\nx*y\n// \xE9\xB0");
  free(t);
}

TEST_F(DisplayTest, BeepsAreCounted) {
  int n = plat_beep_count();
  plat_beep(1);
  EXPECT_EQ(plat_beep_count(), n + 1);
}

}  // namespace
