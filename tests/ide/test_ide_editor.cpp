// The editor driven through real SDL events: typing, deleting, moving,
// selecting with Shift and the mouse, tabs, Enter, the clipboard.
#include "ide_fixture.h"
#include "tests/dialog_picture.h"

#include <algorithm>

TEST_F(Ide, TypingInsertsAndMarksTheTextChanged) {
  type("(x)");
  tap(SDL_SCANCODE_RETURN);
  type("sin(x)");
  frame();
  EXPECT_EQ(text(), crs("(x)\nsin(x)"));
  EXPECT_EQ(win()->cursor, 10);
  EXPECT_TRUE(win()->flags & CODE_WINDOW_CHANGED);
  EXPECT_EQ(win()->line, 1);
  EXPECT_EQ(win()->column, 6);
}

TEST_F(Ide, BackspaceAndDeleteJoinLines) {
  set_text(crs("ab\ncd").c_str());
  win()->cursor = 3;  // start of the second line
  tap(SDL_SCANCODE_BACKSPACE);
  frame();
  EXPECT_EQ(text(), "abcd");
  EXPECT_EQ(win()->cursor, 2);
  set_text(crs("ab\ncd").c_str());
  win()->cursor = 2;  // before the CR
  tap(SDL_SCANCODE_DELETE);
  frame();
  EXPECT_EQ(text(), "abcd");
  EXPECT_EQ(win()->cursor, 2);
}

TEST_F(Ide, BackspaceTakesThreeBlanksOrOne) {
  struct { const char *text; const char *after; } cases[] = {
      {"a   ", "a"}, {"a  ", "a "}, {"    ", " "}, {"x", ""},
  };
  for (auto &c : cases) {
    set_text(c.text);
    win()->cursor = win()->length;
    tap(SDL_SCANCODE_BACKSPACE);
    frame();
    EXPECT_EQ(text(), c.after) << c.text;
  }
}

TEST_F(Ide, TabInsertsThreeBlanksAndIndentsASelection) {
  type("a");
  tap(SDL_SCANCODE_TAB);
  type("b");
  frame();
  EXPECT_EQ(text(), "a   b");
  // Two selected lines move right by three blanks, then back with Shift+Tab.
  set_text(crs("one\ntwo\nthree").c_str());
  win()->cursor = 0;
  chord(false, true, SDL_SCANCODE_DOWN);
  chord(false, true, SDL_SCANCODE_END);
  tap(SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(text(), crs("   one\n   two\nthree"));
  EXPECT_EQ(win()->anchor, 0);
  EXPECT_EQ(win()->cursor, 13);
  chord(false, true, SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(text(), crs("one\ntwo\nthree"));
  // A line with only two leading blanks is left alone by Shift+Tab.
  set_text(crs("  x\n   y").c_str());
  win()->anchor = 0;
  win()->cursor = win()->length;
  chord(false, true, SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(text(), crs("  x\ny"));
}

TEST_F(Ide, EnterKeepsTheIndentUpToTheCaret) {
  set_text("    abcd");
  win()->cursor = 6;
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(text(), crs("    ab\n    cd"));
  EXPECT_EQ(win()->cursor, 11);
  set_text("    abcd");
  win()->cursor = 2;  // inside the indent: no more blanks than the column
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(text(), crs("  \n    abcd"));
}

TEST_F(Ide, MovementKeys) {
  set_text(crs("   x\n  \nabc def"));
  // Home goes to the first non-blank, or stays at the start of a blank line.
  win()->cursor = 4;
  tap(SDL_SCANCODE_HOME);
  frame();
  EXPECT_EQ(win()->cursor, 3);
  win()->cursor = 7;
  tap(SDL_SCANCODE_HOME);
  frame();
  EXPECT_EQ(win()->cursor, 5);
  // Left does not cross to the previous line, Right not to the next.
  win()->cursor = 8;
  tap(SDL_SCANCODE_LEFT);
  frame();
  EXPECT_EQ(win()->cursor, 8);
  win()->cursor = 4;
  tap(SDL_SCANCODE_RIGHT);
  frame();
  EXPECT_EQ(win()->cursor, 4);
  // Ctrl+Left from inside the second word: start of the first one.
  win()->cursor = 13;
  chord(true, false, SDL_SCANCODE_LEFT);
  frame();
  EXPECT_EQ(win()->cursor, 8);
  chord(true, false, SDL_SCANCODE_RIGHT);
  frame();
  EXPECT_EQ(win()->cursor, 12);
  chord(true, false, SDL_SCANCODE_HOME);
  frame();
  EXPECT_EQ(win()->cursor, 0);
  chord(true, false, SDL_SCANCODE_END);
  frame();
  EXPECT_EQ(win()->cursor, win()->length);
}

TEST_F(Ide, UpAndDownKeepTheDesiredColumn) {
  set_text(crs("0123456789ab\nxyz\n0123456789ab"));
  win()->cursor = 10;
  tap(SDL_SCANCODE_END);  // marks column 12 ...
  tap(SDL_SCANCODE_LEFT);
  tap(SDL_SCANCODE_LEFT);  // ... then column 10
  frame();
  EXPECT_EQ(win()->desired_column, 10);
  tap(SDL_SCANCODE_DOWN);
  frame();
  EXPECT_EQ(win()->cursor, 16);  // end of "xyz"
  tap(SDL_SCANCODE_DOWN);
  frame();
  EXPECT_EQ(win()->cursor, 17 + 10);
  tap(SDL_SCANCODE_UP);
  tap(SDL_SCANCODE_UP);
  frame();
  EXPECT_EQ(win()->cursor, 10);
}

TEST_F(Ide, ShiftSelectsAndTypingReplacesTheSelection) {
  set_text("hello world");
  chord(false, true, SDL_SCANCODE_END);
  frame();
  EXPECT_EQ(win()->anchor, 0);
  EXPECT_EQ(win()->cursor, 11);
  tap(SDL_SCANCODE_LEFT);  // without Shift the selection goes
  frame();
  EXPECT_EQ(win()->anchor, -1);
  // Shift+Ctrl+Home selects to the start; typing replaces it.
  chord(true, true, SDL_SCANCODE_HOME);
  type("X");
  frame();
  EXPECT_EQ(text(), "Xd");
}

TEST_F(Ide, OverwriteModeReplacesButNotTheLineEnd) {
  set_text(crs("ab\ncd"));
  tap(SDL_SCANCODE_INSERT);
  type("xyz");
  frame();
  EXPECT_EQ(win()->insert_mode, 0);
  EXPECT_EQ(text(), crs("xyz\ncd"));  // the third character goes in before the CR
}

// The clipboard holds the desktop's form of the text: LF line ends.
TEST_F(Ide, CutCopyPasteThroughTheClipboardWithLf) {
  set_text(crs("one\ntwo"));
  chord(true, false, SDL_SCANCODE_KP_5);  // select all
  ctrl_letter('c');
  frame();
  EXPECT_EQ(win()->anchor, -1);  // a copy drops the selection
  char *clip = plat_clipboard_get();
  ASSERT_NE(clip, nullptr);
  EXPECT_STREQ(clip, "one\ntwo");
  free(clip);
  // Cut the first line with Shift+Down from the start.
  chord(true, false, SDL_SCANCODE_HOME);
  chord(false, true, SDL_SCANCODE_DOWN);
  ctrl_letter('x');
  frame();
  EXPECT_EQ(text(), "two");
  clip = plat_clipboard_get();
  EXPECT_STREQ(clip, "one\n");
  free(clip);
  // Paste another program's text with mixed line ends and a tab.
  ASSERT_EQ(SDL_SetClipboardText("a\r\nb\r\r\n\nc\td\ne"), 0);
  chord(true, false, SDL_SCANCODE_END);
  ctrl_letter('v');
  frame();
  EXPECT_EQ(text(), crs("twoa\nb\n\nc   d\ne"));
  EXPECT_EQ(win()->cursor, win()->length);
  // Shift+Insert pastes too; Shift+Delete cuts.
  set_text("xy");
  plat_clipboard_set("Q");
  chord(false, true, SDL_SCANCODE_INSERT);
  frame();
  EXPECT_EQ(text(), "Qxy");
  chord(false, true, SDL_SCANCODE_RIGHT);
  chord(false, true, SDL_SCANCODE_DELETE);
  frame();
  EXPECT_EQ(text(), "Qy");
  clip = plat_clipboard_get();
  EXPECT_STREQ(clip, "x");
  free(clip);
}

TEST_F(Ide, PasteIntoAFindBoxKeepsTheFirstLine) {
  plat_clipboard_set("a\r\nb");
  ctrl_letter('f');
  frame();
  ASSERT_EQ(win()->kind, KIND_FIND_BOX);
  ctrl_letter('v');
  frame();
  EXPECT_EQ(text(), "a");
}

TEST_F(Ide, MouseClickPlacesTheCaretAndDragSelects) {
  set_text(crs("abcdef\nghijkl"));
  frame();
  code_window *w = win();
  // Click in the middle of character 2 of line 1.
  click(cell_x(w, 2) + 5, cell_y(w, 1) + 6);
  EXPECT_EQ(w->cursor, 7 + 3);  // past the middle of a cell counts as after it
  EXPECT_EQ(w->anchor, -1);     // a click without motion leaves no selection
  drag(cell_x(w, 1) + 1, cell_y(w, 0) + 2, cell_x(w, 4) + 1, cell_y(w, 1) + 2);
  EXPECT_EQ(w->anchor, 1);
  EXPECT_EQ(w->cursor, 11);
  ctrl_letter('c');
  frame();
  char *clip = plat_clipboard_get();
  EXPECT_STREQ(clip, "bcdef\nghij");
  free(clip);
}

TEST_F(Ide, TitleRowDragMovesTheWindowAndCloseBoxEmptiesIt) {
  type("abc");
  frame();
  code_window *w = win();
  int x0 = w->x0, y0 = w->y0;
  drag(w->x0 + 10, w->y0 + 4, w->x0 + 110, w->y0 + 54);
  EXPECT_EQ(w->x0, x0 + 100);
  EXPECT_EQ(w->y0, y0 + 50);
  EXPECT_EQ(text(), "abc");
  // The close box of the only window asks first (typed text is unsaved
  // before any compile has looked at it); No empties it.
  static const int no[] = {PLAT_ID_NO};
  plat_message_box_script(no, 1);
  click(w->x1 - 3, w->y0 + 4);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Save changes?");
  EXPECT_EQ(win(), w);
  EXPECT_EQ(text(), "");
  EXPECT_EQ(w->fit, 1);
  EXPECT_EQ(w->flags, CODE_WINDOW_COMPILE_REQUEST);
}

TEST_F(Ide, CtrlEnterRequestsACompile) {
  win()->flags = 0;
  chord(true, false, SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(win()->flags, CODE_WINDOW_COMPILE_REQUEST);
  EXPECT_EQ(text(), "");
}

TEST_F(Ide, EscOpensTheMenuOrQuits) {
  tap(SDL_SCANCODE_ESCAPE);
  frame();
  EXPECT_EQ(menu_open, 0);
  tap(SDL_SCANCODE_ESCAPE);  // the menu takes Esc and closes
  frame();
  EXPECT_EQ(menu_open, -1);
  static int exits;
  exits = 0;
  ide_host.exit_command = [] { exits++; };
  quit_on_escape = 1;
  tap(SDL_SCANCODE_ESCAPE);
  frame();
  EXPECT_EQ(exits, 1);
  quit_on_escape = 0;
}

TEST_F(Ide, WheelScrollsButNotAboveTheTop) {
  std::string t;
  for (int i = 0; i < 100; i++) t += "line\r";
  set_text(t.c_str());
  win()->fit = 0;
  win()->x1 = 300;
  win()->y1 = 200;
  qp_sdl_push_wheel(-3);
  frame();
  EXPECT_EQ(win()->scroll_y, (int)lrint(12 * 360 * 0.016));
  qp_sdl_push_wheel(10);
  frame();
  EXPECT_EQ(win()->scroll_y, 0);
}

TEST_F(Ide, CtrlKPicksAFileNameInQuotesOrAColour) {
  set_text("pic(\"old.png\",0);");
  win()->cursor = 7;  // inside the quotes
  const char *names[] = {"/data/new.png"};
  file_dialog_script(names, 1);
  ctrl_letter('k');
  frame();
  EXPECT_EQ(text(), "pic(\"/data/new.png\",0);");
  EXPECT_STREQ(ide_file_dialog_last_title(), "SELECT filename..");
  EXPECT_STREQ(ide_file_dialog_last_initial(), "old.png");
  EXPECT_EQ(win()->cursor, 5 + 13);
  // The literal of pure green opens the colour dialog at green.
  set_text("setcol(0x00ff00);");
  win()->cursor = 10;
  static int initial;
  initial = -1;
  ide_host.colour_dialog = [](int init, int *, int *out) {
    initial = init;
    *out = 0x123456;
    return 1;
  };
  ctrl_letter('k');
  frame();
  EXPECT_EQ(initial, 0x00ff00);
  EXPECT_EQ(text(), "setcol(0x123456);");
  EXPECT_EQ(win()->cursor, 7 + 8);
  // Cancelled: nothing changes.
  ide_host.colour_dialog = nullptr;
  int cancel[] = {-1};
  colour_dialog_script(cancel, 1);
  ctrl_letter('k');
  frame();
  EXPECT_EQ(text(), "setcol(0x123456);");
}

TEST_F(Ide, PageKeysMoveByTheWindowHeight) {
  std::string t;
  for (int i = 0; i < 60; i++) t += "ab\r";
  set_text(t);
  code_window *w = win();
  w->fit = 0;
  w->x0 = 0; w->y0 = 0; w->x1 = 300; w->y1 = 12 * 10 + 2 * 8 + 12 + 12;  // ten text rows
  tap(SDL_SCANCODE_PAGEDOWN);
  frame();
  // p = y1 - 2(ch + b) - y0 = 120: ten steps of one row.
  EXPECT_EQ(w->line, 10);
  tap(SDL_SCANCODE_PAGEUP);
  frame();
  EXPECT_EQ(w->line, 0);
  EXPECT_EQ(w->scroll_y, 0);
}

TEST_F(Ide, ScrollBarArrowsAndPaging) {
  std::string t;
  for (int i = 0; i < 100; i++) t += "line\r";
  set_text(t);
  code_window *w = win();
  w->fit = 0;
  w->x0 = 0; w->y0 = 0; w->x1 = 300; w->y1 = 200;
  frame();
  int b = 8, bar_x = w->x1 - b - 6;
  click(bar_x, w->y1 - b - 12 - 6);  // down arrow
  EXPECT_EQ(w->scroll_y, 12);
  EXPECT_EQ(w->cursor, 0);  // a bar press leaves the caret alone
  click(bar_x, w->y0 + b + 12 + 6);  // up arrow
  EXPECT_EQ(w->scroll_y, 0);
  int track = w->y1 - w->y0 - 2 * b - 36 - 12;
  click(bar_x, w->y1 - b - 30);  // below the thumb: one page down
  EXPECT_EQ(w->scroll_y, track);
  // Holding the down arrow repeats every 32 ms after the first 256 ms.
  mouse_to(bar_x, w->y1 - b - 12 - 6);
  button(true);
  frame_keep_target();
  int after_press = w->scroll_y;
  for (int i = 0; i < 30; i++) frame_keep_target();  // 600 ms of frames
  button(false);
  frame_keep_target();
  EXPECT_GT(w->scroll_y, after_press + 12);
}

TEST_F(Ide, AltLetterOpensTheMenuAtThatTitle) {
  key(SDL_SCANCODE_LALT, true);
  tap(SDL_SCANCODE_E);
  key(SDL_SCANCODE_LALT, false);
  frame();
  ASSERT_GE(menu_open, 0);
  EXPECT_EQ(menu_item_depth(menu_open), 1);
  EXPECT_EQ(menu_parent(menu_open), menu_find_row("_Edit"));
  EXPECT_EQ(text(), "");  // the letter went to the menu, not into the text
}

TEST_F(Ide, CollapsedTabsStackWithoutOverlapping) {
  code_window *a = win();
  code_window_new(0);
  code_window *b = win();
  code_window_collapse(a);
  code_window_collapse(b);
  EXPECT_EQ(a->tab_y0, 0);
  EXPECT_EQ(b->tab_y0, 12 + 2);
  EXPECT_EQ(b->tab_x0, 0);
}

TEST_F(Ide, CtrlKColourDialogDrawnInTheWindow) {
  ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
  colour_dialog_script(nullptr, 0);
  set_text("c = 0x000000;");
  win()->cursor = 6;
  int before = ide_colour_dialog_count();
  // Ctrl+K, then in the dialog: Right twice (the third swatch) and Enter.
  ctrl_letter('k');
  tap(SDL_SCANCODE_RIGHT);
  tap(SDL_SCANCODE_RIGHT);
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(ide_colour_dialog_count(), before + 1);
  EXPECT_EQ(text(), "c = 0x0000aa;");
  // Esc cancels.
  ctrl_letter('k');
  tap(SDL_SCANCODE_ESCAPE);
  qp_dialog_picture seen(640, 480);
  frame();
  EXPECT_EQ(text(), "c = 0x0000aa;");
  EXPECT_EQ(menu_open, -1);  // the Esc was the dialog's
  // The mouse: a click (pressed and released on it, here read together)
  // chooses a swatch and a second at once after it (a double-click) takes
  // it; a press slid off chooses nothing. Where the third swatch is comes
  // from the dialog as drawn.
  std::vector<uint32_t> shown = seen.last;
  ASSERT_EQ(shown.size(), 640u * 480u);
  // The topmost square of that colour: the preview beside the grid shows
  // it too (wider than high), and so does a custom colour below.
  auto is_swatch = [&](int x, int y) { return (shown[(size_t)y * 640 + x] & 0xFFFFFF) == 0x0000AA; };
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (; y0 < 480; y0++, x0 = 0) {
    while (x0 < 640 && !(is_swatch(x0, y0) && (x0 == 0 || !is_swatch(x0 - 1, y0)))) x0++;
    if (x0 == 640) continue;
    x1 = x0, y1 = y0;
    while (x1 + 1 < 640 && is_swatch(x1 + 1, y0)) x1++;
    while (y1 + 1 < 480 && is_swatch(x0, y1 + 1)) y1++;
    if (x1 - x0 == y1 - y0) break;
  }
  ASSERT_LT(y0, 480);
  int custom[16] = {}, out = -1;
  auto press = [&](int x, int y, bool down) {
    plat_mouse_warp(x, y);
    button(down);
  };
  const int sx = (x0 + x1) / 2, sy = (y0 + y1) / 2;
  press(sx, sy, true);
  press(sx, sy, false);
  press(sx, sy, true);
  press(sx, sy, false);
  EXPECT_EQ(ide_colour_dialog(0, custom, &out), 1);
  EXPECT_EQ(out, 0x0000AA);
  press(sx, sy, true);
  press(4, 4, false);
  tap(SDL_SCANCODE_RETURN);  // takes the colour chosen: none, the initial one
  EXPECT_EQ(ide_colour_dialog(0x123456, custom, &out), 1);
  EXPECT_EQ(out, 0x123456);
  plat_display_release();
}

// The hex field reads as the number its digits make, however few ("12" is
// 0x000012); one that reads as no colour (empty) keeps the dialog open with
// the field marked. OK (marked, what Enter takes) and Cancel (the
// right-most) answer a click.
TEST_F(Ide, ColourDialogTakesAShortNumberAndHasOkAndCancel) {
  ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
  colour_dialog_script(nullptr, 0);
  int custom[16] = {}, out = -1;
  const struct {
    const char *typed;
    int want;
  } cases[] = {{"12", 0x12}, {"fff", 0xFFF}, {"a0b0c0", 0xA0B0C0}, {"1234567", 0x7}};
  for (const auto &c : cases) {
    type(c.typed);
    tap(SDL_SCANCODE_RETURN);
    EXPECT_EQ(ide_colour_dialog(0xABCDEF, custom, &out), 1) << c.typed;
    EXPECT_EQ(out, c.want) << c.typed;
  }
  // The field emptied and Enter: the dialog stays, the field marked; Esc.
  auto red = [](const std::vector<uint32_t> &p) {
    return std::count_if(p.begin(), p.end(), [](uint32_t c) { return (c & 0xFFFFFF) == 0xC00000; });
  };
  out = -1;
  for (int i = 0; i < 6; i++) tap(SDL_SCANCODE_BACKSPACE);
  tap(SDL_SCANCODE_RETURN);
  std::vector<uint32_t> marked;
  {
    qp_dialog_picture seen(640, 480, 2);
    EXPECT_EQ(ide_colour_dialog(0xABCDEF, custom, &out), 0);
    marked = seen.last;
  }
  EXPECT_EQ(out, -1);
  EXPECT_GT(red(marked), 20) << "the unreadable field is not marked";
  // The buttons, found as drawn: OK the marked face, Cancel the white one
  // right of it on the same row.
  std::vector<uint32_t> p;
  {
    qp_dialog_picture seen(640, 480, 1);
    EXPECT_EQ(ide_colour_dialog(0, custom, &out), 0);
    p = seen.last;
  }
  ASSERT_EQ(p.size(), 640u * 480u);
  EXPECT_EQ(red(p), 0);
  int ok_y = -1, ok_x0 = -1, ok_x1 = -1;
  for (int y = 0; y < 480 && ok_y < 0; y++)
    for (int x = 0; x < 640; x++)
      if ((p[(size_t)y * 640 + x] & 0xFFFFFF) == 0x000080) {
        ok_y = y + 4, ok_x0 = x;
        break;
      }
  ASSERT_GE(ok_y, 0) << "no marked button";
  ok_x1 = ok_x0;
  while ((p[(size_t)ok_y * 640 + ok_x1] & 0xFFFFFF) == 0x000080 || (p[(size_t)ok_y * 640 + ok_x1] & 0xFFFFFF) == 0xFFFFFF)
    ok_x1++;
  int cancel_x = ok_x1;
  while (cancel_x < 640 && (p[(size_t)ok_y * 640 + cancel_x] & 0xFFFFFF) != 0xFFFFFF) cancel_x++;
  ASSERT_LT(cancel_x, 640) << "no Cancel right of OK";
  cancel_x += (ok_x1 - ok_x0) / 2;
  // Typed, then (once the dialog has shown the typing) a click.
  auto typed_then_click = [&](const char *typed, int x, int y) {
    qp_dialog_picture seen(640, 480);
    seen.on_show = [&](int n) {
      if (n != 2) return;
      plat_mouse_warp(x, y);
      button(true);
      button(false);
      if (x == cancel_x) tap(SDL_SCANCODE_RETURN);  // would take the colour if the dialog were still open
    };
    type(typed);
    return ide_colour_dialog(0, custom, &out);
  };
  EXPECT_EQ(typed_then_click("ff0000", (ok_x0 + ok_x1) / 2, ok_y), 1);
  EXPECT_EQ(out, 0xFF0000);
  out = -1;
  EXPECT_EQ(typed_then_click("00ff00", cancel_x, ok_y), 0);
  EXPECT_EQ(out, -1);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  plat_display_release();
}
