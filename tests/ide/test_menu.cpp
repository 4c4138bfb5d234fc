// The menu bar through real SDL events: the table and its tree, Alt and Esc,
// mnemonics, the arrow keys with their wraps, the mouse's hover and click,
// and the drawing of the bar and its dropdowns.
#include "menu_fixture.h"

TEST_F(Menu, TableShape) {
  EXPECT_STREQ(menu_table[0].label, "_File");
  EXPECT_STREQ(menu_table[MENU_TABLE_ROWS].label, "-");
  EXPECT_STREQ(menu_table[MENU_TABLE_ROWS - 1].label, "(x,y,z,t,&r,&g,&b)");
  EXPECT_EQ(menu_item_depth(MENU_TABLE_ROWS - 1), 3);
  // Titles and separators have no handler; every other row has one.
  int titles = 0;
  for (int i = 0; i < MENU_TABLE_ROWS; i++) {
    const char *t = menu_table[i].label;
    bool parent = menu_first_child(i) >= 0;
    if (menu_item_depth(i) == 0) titles++;
    if (parent || strcmp(t, "-") == 0) EXPECT_EQ(menu_table[i].handler, nullptr) << i;
    else EXPECT_NE(menu_table[i].handler, nullptr) << i << " " << menu_table[i].label;
  }
  EXPECT_EQ(titles, 6);
  struct { const char *label; int value; } values[] = {
      {"_0: 4x6", 0x40006},     {"_9: 12x16", 0xC0010},   {"Off-black\t", 0x404040},
      {"Transparent", -1},      {"_Transparent Background", -2},
      {"_6: 8x8", 0x80008},     {"_5: 256^3", 256},       {"Enable _MultiThread", 1},
      {"_Verbose", 1},          {"Make standalone", 1},   {"C_ut", 1},
      {"Find _Previous", 1},    {"_Change", 1},           {"x86 asm", 2},
  };
  for (auto &v : values) EXPECT_EQ(menu_table[row(v.label)].value, v.value) << v.label;
  // The examples pass the mode numbers.
  EXPECT_EQ(menu_table[row("()")].value, 11);
  EXPECT_EQ(menu_table[row("(x,y,z,t,&r,&g,&b)")].value, 10);
}

TEST_F(Menu, TreeHelpers) {
  int file = 0, edit = row("_Edit"), help = row("_Help");
  EXPECT_EQ(menu_first_child(file), 1);
  EXPECT_EQ(menu_parent(1), file);
  EXPECT_EQ(menu_parent(file), -1);
  EXPECT_EQ(menu_next_sibling(file), edit);
  EXPECT_EQ(menu_next_sibling(help), -1);
  EXPECT_EQ(menu_prev_sibling(file), -1);
  // Separators are skipped; deeper rows too.
  int disc = row("_Disconnect"), snd = row("Select snd()");
  EXPECT_EQ(menu_next_sibling(disc), snd);
  EXPECT_EQ(menu_prev_sibling(snd), disc);
  int font = row("_Font"), size = row("_Size"), fg = row("_Foreground color");
  EXPECT_EQ(menu_next_sibling(size), fg);
  EXPECT_EQ(menu_parent(row("_4: 8x12")), size);
  EXPECT_EQ(menu_parent(size), font);
  EXPECT_EQ(menu_first_child(row("_4: 8x12")), -1);
  EXPECT_EQ(menu_next_sibling(row("_9: 12x16")), -1);
}

TEST_F(Menu, AltFOpensFileAndSRunsSave) {
  std::string p = tmp + "/alt.oc";
  set_text("(x)\rsin(x)");
  snprintf(win()->path, sizeof win()->path, "%s", p.c_str());
  win()->unsaved = 1;
  alt_letter(SDL_SCANCODE_F);
  EXPECT_EQ(menu_open, 1);  // File opened at New
  press(SDL_SCANCODE_S);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(test_read_text(p), "(x)\r\nsin(x)");
  EXPECT_EQ(win()->unsaved, 0);
  // Tapping Alt reopens the menu where the command ran.
  alt_tap();
  EXPECT_EQ(menu_open, row("_Save .OC"));
  alt_tap();
  EXPECT_EQ(menu_open, -1);
}

TEST_F(Menu, AltTapTogglesAndCtrlSuppresses) {
  alt_tap();
  EXPECT_EQ(menu_open, 0);
  alt_tap();
  EXPECT_EQ(menu_open, -1);
  // With Ctrl held, Alt does nothing.
  key(SDL_SCANCODE_LCTRL, true);
  mframe();
  tap(SDL_SCANCODE_LALT);
  mframe();
  key(SDL_SCANCODE_LCTRL, false);
  mframe();
  EXPECT_EQ(menu_open, -1);
  // Run-only mode never opens the menu.
  run_only = 1;
  alt_tap();
  EXPECT_EQ(menu_open, -1);
  run_only = 0;
}

TEST_F(Menu, EscOpensAndClosesInTheEditor) {
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu_open, 0);
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(menu_last_item, 0);
}

TEST_F(Menu, MnemonicOnTheBarWorksFromADropdown) {
  alt_letter(SDL_SCANCODE_E);
  ASSERT_EQ(menu_open, row("C_ut"));
  press(SDL_SCANCODE_H);  // no H in Edit's level: Help on the bar
  EXPECT_EQ(menu_open, row("_Brief"));
  press(SDL_SCANCODE_E);  // Example opens its submenu
  EXPECT_EQ(menu_open, row("_0D modes"));
  press(SDL_SCANCODE_2);  // 2D modes
  EXPECT_EQ(menu_open, row("(x,y)"));
  int before = code_window_count();
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(code_window_count(), before + 1);
  EXPECT_EQ(text(), crs("(x,y)\nx*y"));
}

TEST_F(Menu, ArrowKeysAndTheirWraps) {
  press(SDL_SCANCODE_ESCAPE);  // the bar at File
  ASSERT_EQ(menu_open, 0);
  press(SDL_SCANCODE_UP);  // a title's Up opens its last row
  EXPECT_EQ(menu_open, row("E_xit"));
  press(SDL_SCANCODE_DOWN);  // wraps to the first
  EXPECT_EQ(menu_open, row("_New"));
  press(SDL_SCANCODE_UP);
  EXPECT_EQ(menu_open, row("E_xit"));
  press(SDL_SCANCODE_UP);  // over the separator
  EXPECT_EQ(menu_open, row("Screen capture"));
  menu_open = row("_Disconnect");
  press(SDL_SCANCODE_DOWN);
  EXPECT_EQ(menu_open, row("Select snd()"));
  EXPECT_EQ(menu_hover, -2);
  // Right on a leaf of Options: Help's first row; on the Help title: File.
  menu_open = row("Enable _MultiThread");
  press(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(menu_open, row("_Brief"));
  menu_open = row("_Help");
  press(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(menu_open, 0);
  // Left on a title wraps to the last; on a first-level row it opens the
  // previous title's dropdown; deeper it goes to the parent.
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(menu_open, row("_Help"));
  menu_open = row("C_ut");
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(menu_open, row("_New"));
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(menu_open, row("_Brief"));  // wrapped to Help
  menu_open = row("_4: 8x12");
  press(SDL_SCANCODE_LEFT);
  EXPECT_EQ(menu_open, row("_Size"));
  press(SDL_SCANCODE_RIGHT);  // a row with a submenu opens it
  EXPECT_EQ(menu_open, row("_0: 4x6"));
  press(SDL_SCANCODE_DOWN);
  EXPECT_EQ(menu_open, row("_1: 6x8"));
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(menu_last_item, 0);
}

// Cell 8x12: bar titles " File " (6 cells), " Edit " (6), " Search " (8),
// " View " (6), " Options " (9), " Help " (6); rows begin 3 pixels down.
TEST_F(Menu, MouseHoverOpensAndClickRuns) {
  press(SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(menu_open, 0);
  int opt_x = (6 + 6 + 8 + 6) * 8;
  mmouse_to(opt_x + 20, 8);
  EXPECT_EQ(menu_hover, row("_Options"));
  EXPECT_EQ(menu_open, row("Compile on Ctrl+Enter"));
  // The dropdown under it: Compile on Ctrl+Enter, Select compiler, Enable
  // Optimizations at the third row.
  int opts = app_settings.enableopts;
  win()->flags = 0;
  mclick(opt_x + 20, 12 + 3 + 3 + 2 * 12 + 6);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(app_settings.enableopts, !opts);
  EXPECT_TRUE(win()->flags & CODE_WINDOW_COMPILE_REQUEST);
  EXPECT_EQ(menu_last_item, row("Enable Optimi_zations"));
}

TEST_F(Menu, ClickOnATitleOpensItsDropdownOnly) {
  press(SDL_SCANCODE_ESCAPE);
  int before = code_window_count();
  mclick(20, 8);  // File
  EXPECT_EQ(menu_open, 1);
  EXPECT_EQ(code_window_count(), before);  // New did not run
}

TEST_F(Menu, ClickOutsideClosesAndAltOpensAtFile) {
  alt_letter(SDL_SCANCODE_O);
  ASSERT_EQ(menu_open, row("Compile on Ctrl+Enter"));
  mclick(500, 400);
  EXPECT_EQ(menu_open, -1);
  EXPECT_EQ(menu_last_item, 0);
  alt_tap();
  EXPECT_EQ(menu_open, 0);
}

TEST_F(Menu, DrawsTheBarAndTheOpenDropdown) {
  auto paint = [&] {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) base()[y * PITCH + x] = 0x123456;
  };
  paint();
  press(SDL_SCANCODE_ESCAPE);
  menu_draw(0, 0, 0, 0);
  // The open title is inverted: its leading blank is black; the others sit
  // on the menu colour, and the mnemonic F is red over its ink.
  EXPECT_EQ(at(4, 8), 0u);
  EXPECT_EQ(at(6 * 8 + 4, 8), 0xE0D8D0u);
  EXPECT_EQ(at(8 + 1, 8), 0xFF0000u);
  EXPECT_EQ(at(6 * 8 * 12, 8), 0x123456u);  // right of the bar: untouched
  // With File's first row open, the dropdown shows under the title: the
  // mark column of New is inverted, Open's row is not.
  press(SDL_SCANCODE_DOWN);
  menu_draw(0, 0, 0, 0);
  EXPECT_EQ(at(4, 12 + 3 + 3 + 6), 0u);
  EXPECT_EQ(at(4, 12 + 3 + 3 + 12 + 6), 0xE0D8D0u);
  // The separator after Save As: the shade line then the light line.
  int sep_y = 12 + 3 + 3 + 5 * 12 + 3;
  EXPECT_EQ(at(20, sep_y - 1), 0xA09890u);
  EXPECT_EQ(at(20, sep_y), 0xFFF8EFu);
  EXPECT_TRUE(guards_intact());
  // Measuring finds the row under a point and draws nothing.
  paint();
  ide_frame.pointer_x = 20;
  ide_frame.pointer_y = 12 + 3 + 3 + 12 + 6;
  menu_forget_pointer();
  menu_pointer_step();
  EXPECT_EQ(menu_measure_result, row("_Open .OC"));
  EXPECT_EQ(at(20, 20), 0x123456u);
}

// Losing the focus closes the menu (the window procedure's activation).
TEST_F(Menu, LosingTheFocusClosesTheMenu) {
  alt_tap();
  ASSERT_EQ(menu_open, 0);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  mframe();
  EXPECT_EQ(menu_open, -1);
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  mframe();
}
