// Windows, their list, the text buffer, fitting, closing with the save
// question, collapsing, undo and the menu's key lookup.
#include "ide_fixture.h"

#include <cstdio>
#include <sys/stat.h>
#include "tests/test_files.h"

static std::string tmp_path(const char *name) {
  const char *dir = getenv("QP_TEST_TMP");
  std::string d = dir ? dir : "/tmp";
  mkdir(d.c_str(), 0777);
  return d + "/" + name;
}

TEST_F(Ide, TextExtentCountsTheLineAfterAFinalCr) {
  struct { const char *t; int longest, lines; } cases[] = {
      {"", 0, 1}, {"a\rbc\r", 2, 3}, {"abc", 3, 1}, {"\r\r", 0, 3}, {"ab\rc", 2, 2},
  };
  for (auto &c : cases) {
    set_text(c.t);
    int32_t L, N;
    text_extent(win(), &L, &N);
    EXPECT_EQ(L, c.longest) << c.t;
    EXPECT_EQ(N, c.lines) << c.t;
  }
}

TEST_F(Ide, GapGrowsTheBufferByHalf) {
  code_window *w = win();
  ASSERT_EQ(w->capacity, 4096);
  std::string t(4095, 'a');
  ASSERT_TRUE(text_set(w, t.data(), 4095));
  EXPECT_EQ(w->capacity, 4096);
  ASSERT_TRUE(text_open_gap(w, 10, 1));
  EXPECT_EQ(w->capacity, 6144);
  ASSERT_TRUE(text_open_gap(w, 0, 6144 - 4096));
  EXPECT_EQ(w->capacity, 9216);
  EXPECT_EQ(w->length, 6144);
  EXPECT_EQ(w->text[w->length], 0);
}

// A buffer that cannot grow refuses the edit and keeps its text; without
// this the key wrote past the end of the buffer.
static void *failing_realloc(void *, size_t) { return nullptr; }

TEST_F(Ide, AFullBufferThatCannotGrowRefusesTheKeyAndKeepsTheText) {
  code_window *w = win();
  std::string t(4095, 'b');
  ASSERT_TRUE(text_set(w, t.data(), 4095));
  w->cursor = 4095;
  w->flags = 0;
  ide_text_realloc = failing_realloc;
  type("x");
  tap(SDL_SCANCODE_TAB);
  plat_clipboard_set("pasted");
  ctrl_letter('v');
  frame();
  ide_text_realloc = realloc;
  EXPECT_EQ(w->capacity, 4096);
  EXPECT_EQ(w->length, 4095);
  EXPECT_EQ(std::string(w->text), t);
  EXPECT_EQ(w->cursor, 4095);
  EXPECT_EQ(w->flags & CODE_WINDOW_CHANGED, 0);
  EXPECT_EQ(text_open_gap(w, 0, 1), 1);  // with memory again it grows
}

TEST_F(Ide, FitModeWindowHasAMinimumSize) {
  code_window *w = win();
  set_text("a");
  w->x0 = 10;
  w->y0 = 20;
  code_window_fit(w);
  int b = code_window_border(w);
  EXPECT_GE(w->x1 - w->x0 - 2 * b, 11 * 8);
  EXPECT_GE(w->y1 - w->y0 - 2 * b, 2 * 12);
  // A long line makes it wide: title "", status digits 6, plus 6 -> W = 40.
  set_text(std::string(40, 'x'));
  code_window_fit(w);
  EXPECT_EQ(w->x1, 10 + 2 + 8 * 41);
  // Past the frame it is cut to the frame.
  set_text(std::string(200, 'x'));
  code_window_fit(w);
  EXPECT_EQ(w->x1, 640);
}

TEST_F(Ide, NewWindowsAndTemplates) {
  code_window *first = win();
  code_window_new(5);
  code_window *w = win();
  ASSERT_NE(w, first);
  EXPECT_EQ(code_window_list.next, w);
  EXPECT_EQ(text(), crs("(x,y)\nx*y"));
  EXPECT_STREQ(w->path, "2D Example");
  EXPECT_EQ(w->x0, first->x0 + 32);
  EXPECT_EQ(w->fit, 1);
  EXPECT_EQ(w->flags, CODE_WINDOW_COMPILE_REQUEST);
  EXPECT_EQ(w->title_colour, 0xA0A020);
  EXPECT_EQ(w->cursor, 0);
  ctrl_letter('n');
  frame();
  EXPECT_EQ(code_window_count(), 3);
  EXPECT_EQ(text(), "");
}

TEST_F(Ide, ClosingOneOfSeveralActivatesTheFrontWindow) {
  code_window *first = win();
  code_window_new(1);
  first->flags = 0;
  code_window_close();
  EXPECT_EQ(win(), first);
  EXPECT_EQ(code_window_count(), 1);
  EXPECT_EQ(first->flags, CODE_WINDOW_COMPILE_REQUEST);
}

TEST_F(Ide, SaveQuestionTextsAndYesSavesWithCrLf) {
  code_window *w = win();
  set_text(crs("a\nb"));
  w->unsaved = 1;
  int cancel[] = {PLAT_ID_CANCEL};
  plat_message_box_script(cancel, 1);
  code_window_close();
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Save changes?");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(text(), crs("a\nb"));  // Cancel keeps everything
  code_window_new(0);
  win()->unsaved = 1;
  plat_message_box_script(cancel, 1);
  code_window_close();
  EXPECT_STREQ(plat_message_box_text(0), "Save changes to active window?");
  // Yes with a path writes the file and closes.
  std::string p = tmp_path("ide_close_yes.oc");
  strcpy(win()->path, p.c_str());
  int yes[] = {PLAT_ID_YES};
  plat_message_box_script(yes, 1);
  code_window *second = win();
  code_window_close();
  EXPECT_STREQ(plat_message_box_text(0), ("Save changes to " + p + "?").c_str());
  EXPECT_NE(win(), second);
  EXPECT_EQ(code_window_count(), 1);
  (void)w;
}

// The save question answered Yes when the save fails or Save As is
// cancelled: the window and its text stay (they used to be thrown away).
TEST_F(Ide, CloseKeepsTheWindowWhenTheSaveFailsOrIsCancelled) {
  code_window_new(0);
  code_window *w = win();
  set_text("precious");
  w->unsaved = 1;
  int yes[] = {PLAT_ID_YES};
  const char *cancelled[] = {""};
  plat_message_box_script(yes, 1);
  file_dialog_script(cancelled, 1);
  code_window_close();
  EXPECT_EQ(code_window_count(), 2);
  EXPECT_EQ(win(), w);
  EXPECT_EQ(text(), "precious");
  EXPECT_EQ(w->unsaved, 1);
  // A path in a folder that does not exist: the write fails.
  strcpy(w->path, "/nonexistent-folder-for-ide-test/x.oc");
  int yes_ok[] = {PLAT_ID_YES, PLAT_ID_OK};
  plat_message_box_script(yes_ok, 2);
  code_window_close();
  EXPECT_EQ(plat_message_box_count(), 2);
  EXPECT_STREQ(plat_message_box_text(1),
               "Error writing file!\n/nonexistent-folder-for-ide-test/x.oc\nNo such file or directory");
  EXPECT_EQ(code_window_count(), 2);
  EXPECT_EQ(text(), "precious");
  // The only window is not emptied either.
  code_window_free_all();
  code_window_create_first("only");
  win()->unsaved = 1;
  plat_message_box_script(yes, 1);
  file_dialog_script(cancelled, 1);
  code_window_close();
  EXPECT_EQ(text(), "only");
}

TEST_F(Ide, SaveAsWritesCrLfAndLoadReadsItBack) {
  std::string p = tmp_path("ide_save_as.oc");
  set_text(crs("(x)\nsin(x)"));
  win()->unsaved = 1;
  const char *names[] = {p.c_str()};
  file_dialog_script(names, 1);
  ctrl_letter('s');
  frame();
  EXPECT_EQ(test_read_text(p), "(x)\r\nsin(x)");
  EXPECT_EQ(win()->unsaved, 0);
  EXPECT_STREQ(win()->path, p.c_str());
  set_text("");
  ASSERT_EQ(code_window_load_text(p.c_str()), 1);
  EXPECT_EQ(text(), crs("(x)\nsin(x)"));
  EXPECT_STREQ(win()->title, "ide_save_as.oc");
  EXPECT_EQ(script_loaded, 1);
}

TEST_F(Ide, CollapseAndRestoreThroughTheTitleButtons) {
  code_window *w = win();
  type("x");
  frame();
  int b = code_window_border(w);
  // The collapse button sits just left of the close box.
  click(w->x1 - 2 * 12 - b + 3, w->y0 + 4);
  ASSERT_EQ(w->frame_state, 0);
  EXPECT_EQ(w->tab_x0, 0);
  EXPECT_EQ(w->tab_y0, 0);
  EXPECT_EQ(w->tab_x1 - w->tab_x0, (4 + 4) * 8 + 2);
  // Keys still reach the hot keys: Ctrl+Enter.
  w->flags = 0;
  chord(true, false, SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(w->flags, CODE_WINDOW_COMPILE_REQUEST);
  // Restore: the button left of the tab's close box.
  click(w->tab_x1 - 12 - 3, w->tab_y0 + 5);
  EXPECT_EQ(w->frame_state, 1);
  EXPECT_EQ(text(), "x");
}

TEST_F(Ide, UndoStepsBackThroughEdits) {
  type("abc");
  frame();
  tap(SDL_SCANCODE_RETURN);
  type("de");
  frame();
  tap(SDL_SCANCODE_BACKSPACE);
  frame();
  EXPECT_EQ(text(), crs("abc\nd"));
  ctrl_letter('z');
  frame();
  EXPECT_EQ(text(), crs("abc\nde"));
  ctrl_letter('z');  // the typed run "de" is one step
  frame();
  EXPECT_EQ(text(), crs("abc\n"));
  ctrl_letter('z');
  frame();
  EXPECT_EQ(text(), "abc");
  ctrl_letter('z');
  frame();
  EXPECT_EQ(text(), "");
  EXPECT_TRUE(win()->flags & CODE_WINDOW_CHANGED);
  ctrl_letter('z');  // nothing left: nothing changes
  frame();
  EXPECT_EQ(text(), "");
}

// Menu mnemonics by scan code: the table covers codes 0..50; comma (51)
// and above have none (51 used to read the string's terminator).
TEST_F(Ide, MnemonicLookupStaysInsideItsTable) {
  EXPECT_EQ(menu_mnemonic_letter(0x1E), 'A');
  EXPECT_EQ(menu_mnemonic_letter(0x21), 'F');
  EXPECT_EQ(menu_mnemonic_letter(0x02), '1');
  EXPECT_EQ(menu_mnemonic_letter(0x32), 'M');
  EXPECT_EQ(menu_mnemonic_letter(0x33), 0);
  EXPECT_EQ(menu_mnemonic_letter(0x34), 0);
  EXPECT_EQ(menu_mnemonic_letter(0xFF), 0);
  EXPECT_EQ(menu_mnemonic_letter(-1), 0);
  EXPECT_EQ(menu_mnemonic_letter(0x1C), 0);  // Enter
}

TEST_F(Ide, ClickOnAWindowBehindBringsItToTheFront) {
  code_window *first = win();
  first->x0 = 0; first->y0 = 0; first->x1 = 200; first->y1 = 100;
  first->fit = 0;
  code_window_new(0);
  code_window *second = win();
  second->fit = 0;
  second->x0 = 300; second->y0 = 200; second->x1 = 500; second->y1 = 300;
  first->flags = 0;
  click(100, 50);
  EXPECT_EQ(win(), first);
  EXPECT_EQ(code_window_list.next, first);
  EXPECT_TRUE(first->flags & CODE_WINDOW_COMPILE_REQUEST);
}

TEST_F(Ide, SizeGripResizesANonFitWindow) {
  code_window *w = win();
  w->fit = 0;
  w->x0 = 10; w->y0 = 10; w->x1 = 300; w->y1 = 200;
  frame();
  drag(w->x1 - 8 - 4, w->y1 - 8 - 4, w->x1 - 8 - 4 + 50, w->y1 - 8 - 4 + 30);
  EXPECT_EQ(w->x1, 350);
  EXPECT_EQ(w->y1, 230);
  // Shrinking stops at the minimum size.
  drag(w->x1 - 12, w->y1 - 12, 0, 0);
  EXPECT_EQ(w->x1 - w->x0, 11 * 8 + 16 + 12);
  EXPECT_EQ(w->y1 - w->y0, 2 * (12 + 8) + 12);
}
