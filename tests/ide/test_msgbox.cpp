// The message box drawn inside the window (SDL's offscreen window, real SDL
// key, mouse and window events): its answers by key and by click, where it
// is drawn over the picture, a text wrapped to the window, the frame shown
// again after it, and the window's own requests while it is open (a close
// goes nowhere, a resize waits for the end of the box).
#include "tests/ide/ide_fixture.h"

#include <algorithm>

namespace {

struct MsgBox : Ide {
  std::vector<uint32_t> shown;

  void SetUp() override {
    Ide::SetUp();
    ASSERT_EQ(initdirectdraw(W, H, 32), 1);
  }

  // The frame as the window shows it now.
  void read_shown() {
    shown.assign((size_t)W * H, 0);
    ASSERT_EQ(plat_display_read_presented(shown.data(), W, H), 0);
  }
  // The bounds of the pixels of one colour in the window (x0, y0, x1, y1,
  // half-open); all -1 when there are none.
  std::vector<int> bounds_of(uint32_t rgb) {
    std::vector<int> b = {W, H, -1, -1};
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if ((shown[(size_t)y * W + x] & 0xFFFFFF) == rgb) {
          b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
          b[2] = std::max(b[2], x + 1), b[3] = std::max(b[3], y + 1);
        }
    if (b[2] < 0) return {-1, -1, -1, -1};
    return b;
  }
  // A Yes/No/Cancel box with button `marked` drawn into the frame (guard
  // pixels around it) over one colour all over, read into `shown`.
  void draw_box(const char *text, int marked) {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) base()[y * PITCH + x] = 0xFF123456;
    ide_message_box_draw(text, "Quixplot", PLAT_MB_YESNOCANCEL, marked);
    shown.assign((size_t)W * H, 0);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) shown[(size_t)y * W + x] = at(x, y);
  }
  // The last frame shown before the box: one colour all over.
  void frame_of(uint32_t rgb) {
    uint32_t *px;
    int pitch, w, h;
    ASSERT_EQ(lock_frame_buffer(&px, &pitch, &w, &h), 1);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[(size_t)y * (pitch / 4) + x] = rgb;
    unlock_frame_buffer();
    present_frame();
  }
};

constexpr uint32_t kPanel = 0xE0D8D0, kTitle = 0x404880, kMarked = 0x000080;

TEST_F(MsgBox, AnsweredByTheKeysOfABox) {
  struct {
    int kind;
    std::vector<SDL_Scancode> keys;
    int want;
  } cases[] = {
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_RETURN}, PLAT_ID_YES},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_ESCAPE}, PLAT_ID_CANCEL},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_RIGHT, SDL_SCANCODE_RETURN}, PLAT_ID_NO},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_TAB, SDL_SCANCODE_TAB, SDL_SCANCODE_SPACE}, PLAT_ID_CANCEL},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_ENTER}, PLAT_ID_CANCEL},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_TAB, SDL_SCANCODE_ESCAPE}, PLAT_ID_CANCEL},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_Q, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_N}, PLAT_ID_NO},
      {PLAT_MB_YESNOCANCEL, {SDL_SCANCODE_C, SDL_SCANCODE_Y}, PLAT_ID_YES},
      {PLAT_MB_YESNO, {SDL_SCANCODE_ESCAPE}, PLAT_ID_NO},
      {PLAT_MB_OKCANCEL, {SDL_SCANCODE_O, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN}, PLAT_ID_CANCEL},
      {PLAT_MB_OK, {SDL_SCANCODE_N, SDL_SCANCODE_ESCAPE}, PLAT_ID_OK},
  };
  for (auto &c : cases) {
    for (SDL_Scancode k : c.keys) {
      if (k == SDL_SCANCODE_Q || k == SDL_SCANCODE_N || k == SDL_SCANCODE_C || k == SDL_SCANCODE_Y ||
          k == SDL_SCANCODE_O) {
        char s[2] = {(char)('a' + (k - SDL_SCANCODE_A)), 0};
        type(s);
      } else {
        tap(k);
      }
    }
    EXPECT_EQ(ide_message_box("Save changes to m.oc?", "Quixplot", c.kind), c.want) << c.kind << " " << c.keys.size();
  }
  // The keys were the box's: none is left for the editor, and the script's
  // key states are clear.
  host_vars.keystatus[0x1E] = 1;
  host_vars.bstatus = 1;
  type("a");
  tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ide_message_box("Note", "Quixplot", PLAT_MB_OK), PLAT_ID_OK);
  frames(2);
  EXPECT_STREQ(win()->text, "");
  EXPECT_EQ(host_vars.keystatus[0x1E], 0);
  EXPECT_EQ(host_vars.bstatus, 0);
}

// The box as drawn into a frame (guard pixels around it): in the middle,
// its title bar on top, the marked button highlighted, nothing outside the
// frame, the picture around it kept.
TEST_F(MsgBox, DrawnInTheMiddleOfTheFrame) {
  auto draw = [&](const std::string &text, int marked) {
    draw_box(text.c_str(), marked);
    EXPECT_TRUE(guards_intact());
  };
  draw("Save changes?", 1);  // No marked
  std::vector<int> panel = bounds_of(kPanel), bar = bounds_of(kTitle), marked = bounds_of(kMarked);
  ASSERT_GE(panel[0], 0);
  ASSERT_GE(bar[0], 0);
  // The title bar on top of the panel, as wide; the two in the middle.
  EXPECT_EQ(bar[3], panel[1]);
  EXPECT_EQ(bar[0], panel[0]);
  EXPECT_EQ(bar[2], panel[2]);
  EXPECT_NEAR(panel[0] + panel[2], W, 2);
  EXPECT_NEAR(bar[1] + panel[3], H, 2);
  EXPECT_EQ(at(0, 0), 0x123456u);
  EXPECT_EQ(at(W - 1, H - 1), 0x123456u);
  // No, the middle one of three buttons, is marked near the bottom.
  ASSERT_GE(marked[0], 0);
  EXPECT_NEAR((marked[0] + marked[2]) / 2, W / 2, 2);
  EXPECT_GT(marked[1], panel[1] + (panel[3] - panel[1]) / 2);

  // A text longer than the frame is wide wraps and a long path is
  // shortened: the box stays inside a small frame, two text rows taller.
  make_frame(320, 240);
  draw("Short?", 0);
  std::vector<int> one = bounds_of(kPanel);
  std::string path = "/home/user/" + std::string(230, 'd') + "/script.oc";
  draw(path + " already exists.\nDo you want to replace it?", 0);
  std::vector<int> wide = bounds_of(kPanel);
  ASSERT_GE(wide[0], 0);
  EXPECT_LE(wide[2], W);
  int cw, ch;
  ide_cell_size(&cw, &ch);
  EXPECT_EQ((wide[3] - wide[1]) - (one[3] - one[1]), 2 * ch);
  EXPECT_GT(wide[2] - wide[0], one[2] - one[0]);
}

// A name in the text is UTF-8 bytes: the box draws its Latin-1 characters,
// pixel for pixel as the same text in Latin-1, and lays it out by them (the
// fixture's font draws every character as a block: drawn byte by byte, the
// two bytes of the U with umlaut would take two cells).
TEST_F(MsgBox, AUtf8NameIsDrawnAsItsCharacters) {
  auto drawn = [&](const char *text) {
    draw_box(text, 0);
    return shown;
  };
  std::vector<uint32_t> latin1 = drawn("Save changes to \xDC" "bung.oc?");
  EXPECT_EQ(drawn("Save changes to \xC3\x9C" "bung.oc?"), latin1);
  EXPECT_NE(drawn("Save changes to UUbung.oc?"), latin1);
}

// A button answers the release of a press that began on it, with the
// pointer still on it, also when the press and the release both come
// before the box looks (a tap); a press slid off its button, or one that
// began beside every button, answers nothing. Afterwards the window shows
// the frame it showed before the box.
TEST_F(MsgBox, AClickAnswersOnItsReleaseAndTheFrameComesBack) {
  frame_of(0x123456);
  // Where the buttons are, from the box drawn into a frame of the window's
  // size: No marked, Yes and Cancel in white beside it.
  draw_box("Save changes?", 1);
  std::vector<int> no = bounds_of(kMarked);
  ASSERT_GE(no[0], 0);
  // Cancel's white face begins right of No, on the row under the top edge.
  const int y = (no[1] + no[3]) / 2, x_no = (no[0] + no[2]) / 2, x_empty = 4;
  int x_cancel = no[2];
  while (x_cancel < W && (shown[(size_t)(no[1] + 1) * W + x_cancel] & 0xFFFFFF) != 0xFFFFFF) x_cancel++;
  x_cancel += (no[2] - no[0]) / 2;
  ASSERT_LT(x_cancel, bounds_of(kPanel)[2]);
  struct press {
    int x;
    bool down;
  };
  struct {
    const char *what;
    std::vector<press> steps;
    int want;  // PLAT_ID_CANCEL after Esc when the clicks answered nothing
  } cases[] = {
      {"a tap on No", {{x_no, true}, {x_no, false}}, PLAT_ID_NO},
      {"a tap on Cancel", {{x_cancel, true}, {x_cancel, false}}, PLAT_ID_CANCEL},
      {"a press on No slid off", {{x_no, true}, {x_empty, false}}, 0},
      {"a press on No released on Cancel", {{x_no, true}, {x_cancel, false}}, 0},
      {"a press beside the buttons released on No", {{x_empty, true}, {x_no, false}}, 0},
  };
  for (auto &c : cases) {
    for (const press &p : c.steps) {
      plat_mouse_warp(p.x, y);
      button(p.down);
    }
    // A box that took no click waits: Esc then ends it with Cancel, and a
    // click taken before it shows in the answer.
    if (!c.want) tap(SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(ide_message_box("Save changes?", "Quixplot", PLAT_MB_YESNOCANCEL), c.want ? c.want : PLAT_ID_CANCEL)
        << c.what;
    read_shown();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0x123456; }),
              (long)shown.size())
        << c.what;
  }
}

// A press made while a box is open is the box's: the box answered from the
// keyboard with the button still held, the editor takes nothing from that
// button, neither a press where it is nor a drag to where it is released;
// the next press is the editor's again.
TEST_F(MsgBox, APressMadeOnABoxReachesNothingAfterIt) {
  set_text("one\rtwo\rthree\rfour\r");
  code_window *w = win();
  frames(2);
  mouse_to(cell_x(w, 1), cell_y(w, 1) + 6);
  button(true);
  tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(ide_message_box("Save changes?", "Quixplot", PLAT_MB_YESNOCANCEL), PLAT_ID_YES);
  mouse_to(cell_x(w, 3), cell_y(w, 3) + 6);
  button(false);
  frames(2);
  EXPECT_EQ(w->cursor, 0);
  EXPECT_EQ(w->anchor, -1) << "the held button selected text";
  click(cell_x(w, 2), cell_y(w, 2) + 6);
  EXPECT_EQ(w->cursor, 10);  // "one\rtwo\rth|ree"
}

// Laid out for the window's size of the moment, a box stays whole in a
// small window: the text unbroken, the three buttons and their labels
// inside the frame, none over another.
TEST_F(MsgBox, ASmallWindowShowsTheWholeBox) {
  for (auto size : {std::pair{200, 150}, std::pair{160, 120}}) {
    make_frame(size.first, size.second);
    draw_box("Save changes to /tmp/b.oc?", 0);
    EXPECT_TRUE(guards_intact()) << size.first;
    plat_box_layout l;
    int cw, ch;
    ide_cell_size(&cw, &ch);
    plat_message_box_layout("Save changes to /tmp/b.oc?", "Quixplot", PLAT_MB_YESNOCANCEL, W, H, cw, ch, &l);
    std::string text;
    for (const std::string &line : l.lines) text += (text.empty() ? "" : " ") + line;
    EXPECT_EQ(text, "Save changes to /tmp/b.oc?") << size.first;
    ASSERT_EQ(l.count, 3);
    EXPECT_GE(l.x0, 0);
    EXPECT_LE(l.x1, W) << size.first;
    EXPECT_LE(l.y1, H) << size.first;
    for (int i = 0; i < 3; i++) {
      EXPECT_GE(l.button_w, (int)strlen(l.buttons[i].label) * cw) << size.first;
      EXPECT_LE(l.button_x[i] + l.button_w, l.x1) << size.first;
      if (i) {
        EXPECT_GE(l.button_x[i], l.button_x[i - 1] + l.button_w) << size.first;
      }
    }
    // As drawn: the marked Yes and the panel in the frame.
    EXPECT_GE(bounds_of(kMarked)[0], 0) << size.first;
    EXPECT_GE(bounds_of(kPanel)[0], 0) << size.first;
  }
}

// The window's close request goes nowhere while the box is open (the box
// is modal); a resize is handed on to the message loop once the box is
// answered.
TEST_F(MsgBox, CloseGoesNowhereAndASizeWaitsForTheAnswer) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 500;
  e.window.data2 = 400;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ide_message_box("Save changes?", "Quixplot", PLAT_MB_YESNOCANCEL), PLAT_ID_CANCEL);
  int closes = 0, sizes = 0;
  plat_msg m;
  while (plat_peek_message(&m)) {
    closes += m.kind == PLAT_MSG_CLOSE;
    if (m.kind == PLAT_MSG_SIZE && m.width == 500 && m.height == 400) sizes++;
  }
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(sizes, 1);
}

}  // namespace
