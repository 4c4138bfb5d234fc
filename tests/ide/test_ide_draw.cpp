// Drawing read back from the frame: the title line after a failed and a
// good compile with the error range highlighted and blinking, selection,
// dimming of inactive windows, the caret, clipping and the cursor kinds.
#include "ide_fixture.h"

#include "quix/quix.h"

struct IdeDraw : Ide {
  void SetUp() override {
    Ide::SetUp();
    host_table_init(0);
    quix_set_host_table(host_table, host_table_static_count);
    compile_error_range[0] = compile_error_range[1] = -1;
  }
  // The recompile step as the frame runs it: compile the active window when
  // its flags ask, and show the result in its title.
  int compiles = 0;
  bool recompile() {
    int new_file;
    const char *t = code_window_compile_request(&new_file);
    if (!t) return false;
    compiles++;
    static void *program;
    quix_free_program(program);
    program = quix_compile(t);
    if (program) code_window_show_title(nullptr, 0xA09080);
    else code_window_show_title(compile_error_text, 0xF04040);
    return true;
  }
  void draw_all() {
    for (code_window *w = code_window_list.prev; w != &code_window_list; w = w->prev) code_window_draw(w);
  }
  int bar_bottom(int colour) { return (colour - 0x030201) & 0xFFFFFF; }
};

TEST_F(IdeDraw, TitleShowsTheErrorThenTheFileNameAndTheRangeBlinks) {
  code_window *w = win();
  strcpy(w->path, "/scripts/demo.oc");
  type("(x) x+'ab'");
  frame();
  recompile();
  EXPECT_STREQ(w->title, "ERROR: ' used wrong");
  EXPECT_EQ(w->title_colour, 0xF04040);
  EXPECT_EQ(compile_error_range[0], 6);
  EXPECT_EQ(compile_error_range[1], 8);
  ide_frame.clock_ms = 1024;  // bit 7 clear: the range is shown
  draw_all();
  int b = code_window_border(w), ty = cell_y(w, 0);
  // Title bar in the error colour (bottom row of the gradient), title text white.
  EXPECT_EQ(at(w->x0 + b + 6, w->y0 + b + 11), (uint32_t)bar_bottom(0xF04040));
  EXPECT_EQ(at(w->x0 + b + 1, w->y0 + b + 5), 0xFFFFFFu);
  // Cells 6 and 7 carry the highlight behind their glyphs, cell 5 not.
  EXPECT_EQ(at(cell_x(w, 6) + 6, ty + 5), 0x404040u ^ 0x804000u);
  EXPECT_EQ(at(cell_x(w, 7) + 6, ty + 5), 0x404040u ^ 0x804000u);
  EXPECT_EQ(at(cell_x(w, 6) + 1, ty + 5), 0xC0C0C0u);
  EXPECT_EQ(at(cell_x(w, 5) + 6, ty + 5), 0x404040u);
  EXPECT_EQ(at(cell_x(w, 8) + 6, ty + 5), 0x404040u);
  ide_frame.clock_ms = 1024 + 128;  // the other half of the blink
  draw_all();
  EXPECT_EQ(at(cell_x(w, 6) + 6, ty + 5), 0x404040u);
  // Fix the script: the title names the file, the highlight is gone.
  tap(SDL_SCANCODE_BACKSPACE);
  tap(SDL_SCANCODE_BACKSPACE);
  tap(SDL_SCANCODE_BACKSPACE);
  tap(SDL_SCANCODE_BACKSPACE);
  type("1");
  frame();
  EXPECT_EQ(std::string(w->text), "(x) x+1");
  recompile();
  EXPECT_STREQ(w->title, "demo.oc");
  EXPECT_EQ(w->title_colour, 0xA09080);
  compile_error_range[0] = 0;  // even a stale range is not shown now
  compile_error_range[1] = 4;
  ide_frame.clock_ms = 2048;
  draw_all();
  EXPECT_EQ(at(w->x0 + b + 6, w->y0 + b + 11), (uint32_t)bar_bottom(0xA09080));
  EXPECT_EQ(at(cell_x(w, 1) + 6, ty + 5), 0x404040u);
  EXPECT_TRUE(guards_intact());
}

TEST_F(IdeDraw, SelectionSwapsTheColoursAndTheCaretBlinks) {
  code_window *w = win();
  type("abcd");
  chord(false, true, SDL_SCANCODE_LEFT);
  chord(false, true, SDL_SCANCODE_LEFT);
  frame();
  ASSERT_EQ(w->anchor, 4);
  ASSERT_EQ(w->cursor, 2);
  ide_frame.clock_ms = w->last_key_ms + 10;
  draw_all();
  int ty = cell_y(w, 0);
  EXPECT_EQ(at(cell_x(w, 2) + 6, ty + 5), 0xC0C0C0u);  // selected: background in the text colour
  EXPECT_EQ(at(cell_x(w, 3) + 2, ty + 5), 0x404040u);  // ... and ink in the background colour
  EXPECT_EQ(at(cell_x(w, 1) + 6, ty + 5), 0x404040u);
  // The caret: a 1-pixel bar at the caret's cell edge, on for 128 ms.
  EXPECT_EQ(at(cell_x(w, 2), ty + 5), 0xC0C0C0u);
  tap(SDL_SCANCODE_RIGHT);
  tap(SDL_SCANCODE_RIGHT);
  frame();
  ASSERT_EQ(w->cursor, 4);
  ide_frame.clock_ms = w->last_key_ms + 10;
  draw_all();
  EXPECT_EQ(at(cell_x(w, 4), ty + 5), 0xC0C0C0u);
  ide_frame.clock_ms = w->last_key_ms + 130;
  draw_all();
  EXPECT_EQ(at(cell_x(w, 4), ty + 5), 0x404040u);
}

TEST_F(IdeDraw, InactiveWindowsAreDrawnAtThreeQuarters) {
  app_settings.curfontfcol = 0xFFFFFF;
  code_window *first = win();
  set_text("x");
  code_window_new(0);
  code_window *second = win();
  second->x0 = 300;
  second->y0 = 300;
  code_window_fit(second);
  draw_all();
  EXPECT_EQ(at(cell_x(first, 0) + 1, cell_y(first, 0) + 3), 0xBEBEBEu);
  EXPECT_EQ(at(cell_x(first, 0) + 6, cell_y(first, 0) + 3), (uint32_t)(0x202020 + 0x101010));
}

TEST_F(IdeDraw, WindowsPartlyOffTheFrameAreClipped) {
  code_window *w = win();
  std::string t;
  for (int i = 0; i < 80; i++) t += std::string(120, 'q') + "\r";
  set_text(t);
  w->fit = 0;
  w->x0 = 500;
  w->y0 = 400;
  w->x1 = 900;
  w->y1 = 700;
  draw_all();
  EXPECT_TRUE(guards_intact());
  make_frame(100, 50);
  w->x0 = 40;
  w->y0 = 20;
  w->fit = 1;
  code_window_fit(w);
  draw_all();
  EXPECT_TRUE(guards_intact());
}

TEST_F(IdeDraw, CursorKindsUnderThePointer) {
  code_window *w = win();
  set_text(crs("abc\ndef\nghi"));
  w->fit = 0;
  w->x0 = 100; w->y0 = 100; w->x1 = 400; w->y1 = 300;
  auto kind_at = [&](int x, int y) {
    ide_frame.pointer_x = (float)x;
    ide_frame.pointer_y = (float)y;
    return code_window_draw(w);
  };
  EXPECT_EQ(kind_at(50, 50), 0);
  EXPECT_EQ(kind_at(200, 200), 1);
  EXPECT_EQ(kind_at(200, 110), 4);       // title row
  EXPECT_EQ(kind_at(395, 295), 9);       // size grip
  EXPECT_EQ(kind_at(385, 200), 4);       // vertical scroll bar
  EXPECT_EQ(kind_at(102, 200), 6);       // left edge
  EXPECT_EQ(kind_at(200, 102), 7);       // top edge
  EXPECT_EQ(kind_at(102, 102), 9);       // top left corner
  EXPECT_EQ(kind_at(102, 297), 8);       // bottom left corner
  w->insert_mode = 0;
  EXPECT_EQ(kind_at(200, 200), 2);
  w->fit = 1;
  code_window_fit(w);
  EXPECT_EQ(kind_at(w->x0, w->y0 + 20), 2);  // fit windows have no edges to drag
}

TEST_F(IdeDraw, StatusCountsFromOne) {
  code_window *w = win();
  type("a");
  tap(SDL_SCANCODE_RETURN);
  type("b");
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(w->column + 1, 1);
  EXPECT_EQ(w->line + 1, 3);
}

TEST_F(IdeDraw, TextCursorShapes) {
  uint32_t img[32 * 32];
  text_cursor_image(8, 12, 1, img);
  for (int y = 10; y < 22; y++) EXPECT_EQ(img[y * 32 + 16], 0xFFFFFFFFu) << y;
  EXPECT_EQ(img[10 * 32 + 13], 0xFFFFFFFFu);  // serif
  EXPECT_EQ(img[16 * 32 + 13] >> 24, img[16 * 32 + 13] ? 0xFFu : 0u);
  EXPECT_EQ(img[0], 0u);
  text_cursor_image(8, 12, 0, img);
  EXPECT_EQ(img[10 * 32 + 14], 0xFFFFFFFFu);  // box corner
  EXPECT_NE(img[16 * 32 + 16], 0xFFFFFFFFu);  // hollow
}

TEST_F(IdeDraw, EveryChangeRecompilesOrOnlyCtrlEnterWithCompctrlent) {
  code_window *w = win();
  EXPECT_TRUE(recompile());  // start-up's request
  type("(x) x");
  frame();
  EXPECT_TRUE(recompile());
  EXPECT_EQ(w->unsaved, 1);
  EXPECT_FALSE(recompile());  // nothing new
  app_settings.compctrlent = 1;
  type("+1");
  frame();
  EXPECT_FALSE(recompile());
  chord(true, false, SDL_SCANCODE_RETURN);
  frame();
  EXPECT_TRUE(recompile());
  EXPECT_STREQ(w->title, "");
  EXPECT_EQ(w->title_colour, 0xA09080);
  // A one-line box never compiles; its flags are dropped.
  ctrl_letter('f');
  type("x");
  frame();
  EXPECT_FALSE(recompile());
  EXPECT_EQ(win()->flags, 0);
  app_settings.compctrlent = 0;
}

TEST_F(IdeDraw, DrawAllKeepsTheFrontWindowsCursorKind) {
  code_window *first = win();
  first->fit = 0;
  first->x0 = 0; first->y0 = 0; first->x1 = 300; first->y1 = 200;
  code_window_new(0);
  code_window *second = win();
  second->fit = 0;
  second->x0 = 100; second->y0 = 100; second->x1 = 400; second->y1 = 300;
  ide_frame.pointer_x = 150;
  ide_frame.pointer_y = 150;
  EXPECT_EQ(code_windows_draw_all(), 1);
  EXPECT_EQ(code_window_at(150, 150), 1);
  EXPECT_EQ(code_window_at(500, 400), 0);
  ide_frame.pointer_x = 500;
  EXPECT_EQ(code_windows_draw_all(), 0);
  app_settings.showcode = 0;
  EXPECT_EQ(code_windows_draw_all(), 3);
  EXPECT_EQ(code_window_at(150, 150), 0);
  app_settings.showcode = 1;
}
