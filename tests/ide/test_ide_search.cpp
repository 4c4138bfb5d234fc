// Find, Find Next and Previous, Change with its prompt, Change All and
// Goto line, all typed through real key events.
#include "ide_fixture.h"

TEST_F(Ide, FindSelectsTheNextMatchIgnoringCase) {
  set_text(crs("one ABC two\nabc three"));
  code_window *w = win();
  ctrl_letter('f');
  frame();
  ASSERT_EQ(win()->kind, KIND_FIND_BOX);
  EXPECT_STREQ(win()->title, "Find:");
  type("abc");
  tap(SDL_SCANCODE_RETURN);
  frame();
  ASSERT_EQ(win(), w);
  EXPECT_EQ(code_window_count(), 1);  // the box is gone
  EXPECT_EQ(w->cursor, 4);
  EXPECT_EQ(w->anchor, 7);
  tap(SDL_SCANCODE_F3);
  frame();
  EXPECT_EQ(w->cursor, 12);
  tap(SDL_SCANCODE_F3);  // wraps round
  frame();
  EXPECT_EQ(w->cursor, 4);
  chord(false, true, SDL_SCANCODE_F3);  // previous, wrapping back to the end
  frame();
  EXPECT_EQ(w->cursor, 12);
  chord(false, true, SDL_SCANCODE_F3);
  frame();
  EXPECT_EQ(w->cursor, 4);
}

TEST_F(Ide, FindNextWithASingleMatchAtTheCaretFindsItAgain) {
  set_text("xx abc yy");
  code_window *w = win();
  ctrl_letter('f');
  type("abc");
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(w->cursor, 3);
  tap(SDL_SCANCODE_F3);
  frame();
  EXPECT_EQ(w->cursor, 3);
  EXPECT_EQ(w->anchor, 6);
}

TEST_F(Ide, FindWithoutAMatchLeavesTheCaret) {
  set_text("hello");
  code_window *w = win();
  w->cursor = 2;
  ctrl_letter('f');
  type("zzz");
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(w->cursor, 2);
  EXPECT_EQ(w->anchor, -1);
  // The box opens again with the last search text selected.
  ctrl_letter('f');
  frame();
  EXPECT_EQ(text(), "zzz");
  EXPECT_EQ(win()->anchor, 0);
  EXPECT_EQ(win()->cursor, 3);
  tap(SDL_SCANCODE_ESCAPE);
  frame();
  EXPECT_EQ(win(), w);
  EXPECT_EQ(code_window_count(), 1);
}

// Opens the Change box from the menu's entry, types search Tab replacement.
static void change_box(Ide *t, const char *find, const char *repl) {
  find_box_open(1);
  ASSERT_EQ(active_code_window->kind, KIND_CHANGE_BOX);
  t->type(find);
  Ide::tap(SDL_SCANCODE_TAB);  // to the second line
  t->type(repl);
  Ide::tap(SDL_SCANCODE_RETURN);
  t->frame();
}

TEST_F(Ide, ChangeAsksAndYesChangesOneMatchAtATime) {
  set_text("a cat and a cat");
  code_window *w = win();
  change_box(this, "cat", "dog");
  ASSERT_EQ(win()->kind, KIND_CHANGE_PROMPT);
  EXPECT_STREQ(win()->title, "Change?");
  EXPECT_EQ(w->cursor, 2);
  type("y");
  frame();
  EXPECT_EQ(std::string(w->text), "a dog and a cat");
  ASSERT_EQ(win()->kind, KIND_CHANGE_PROMPT);
  EXPECT_EQ(w->cursor, 12);
  type("n");  // skip: the next match is the first one again? no: none left but this
  frame();
  EXPECT_EQ(std::string(w->text), "a dog and a cat");
  tap(SDL_SCANCODE_ESCAPE);
  frame();
  EXPECT_EQ(win(), w);
  EXPECT_EQ(code_window_count(), 1);
}

// Change All: every match, also those that follow each other directly
// (the second of two adjacent matches used to be left unchanged).
TEST_F(Ide, ChangeAllChangesAdjacentMatchesToo) {
  struct { const char *text, *find, *repl, *after; } cases[] = {
      {"abab", "ab", "X", "XX"},
      {"xx abab yy ab", "AB", "cd", "xx cdcd yy cd"},
      {"aaaa", "a", "aa", "aaaaaaaa"},
      {"catcat", "cat", "", ""},
  };
  for (auto &c : cases) {
    set_text(c.text);
    code_window *w = win();
    change_box(this, c.find, c.repl);
    if (win()->kind == KIND_CHANGE_PROMPT) {
      type("a");
      frame();
    }
    EXPECT_EQ(std::string(w->text), c.after) << c.text;
    EXPECT_EQ(win(), w);
    EXPECT_EQ(code_window_count(), 1);
    EXPECT_TRUE(w->flags & CODE_WINDOW_CHANGED);
    free(search_text);
    search_text = nullptr;
    search_text_size = 0;
  }
}

TEST_F(Ide, ChangeAllFromTheMiddleWrapsRound) {
  set_text("ab.ab.ab");
  code_window *w = win();
  w->cursor = 3;
  change_box(this, "ab", "Z");
  EXPECT_EQ(w->cursor, 6);  // the match after the caret is asked first
  type("a");
  frame();
  EXPECT_EQ(std::string(w->text), "Z.Z.Z");
}

TEST_F(Ide, ChangeBoxTabTogglesItsLinesAndDeleteKeepsTheSeparator) {
  find_box_open(1);
  type("abc");
  tap(SDL_SCANCODE_DELETE);  // at the CR: nothing
  frame();
  EXPECT_EQ(text(), crs("abc\n"));
  tap(SDL_SCANCODE_TAB);
  type("xy");
  tap(SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(text(), crs("abc\nxy"));
  EXPECT_EQ(win()->anchor, 0);
  EXPECT_EQ(win()->cursor, 3);
  tap(SDL_SCANCODE_TAB);
  frame();
  EXPECT_EQ(win()->anchor, 4);
  EXPECT_EQ(win()->cursor, 6);
  // Backspace at the start of the second line does not join the lines.
  win()->anchor = -1;
  win()->cursor = 4;
  tap(SDL_SCANCODE_BACKSPACE);
  frame();
  EXPECT_EQ(text(), crs("abc\nxy"));
}

TEST_F(Ide, GotoLineMovesTheCaret) {
  std::string t;
  for (int i = 1; i <= 50; i++) t += "line " + std::to_string(i) + "\r";
  set_text(t);
  code_window *w = win();
  w->fit = 0;
  w->x1 = 300;
  w->y1 = 200;
  ctrl_letter('g');
  frame();
  ASSERT_EQ(win()->kind, KIND_GOTO_BOX);
  EXPECT_STREQ(win()->title, "Goto line:");
  type("40");
  tap(SDL_SCANCODE_RETURN);
  frame();
  ASSERT_EQ(win(), w);
  EXPECT_EQ(w->line, 39);
  EXPECT_EQ(w->column, 0);
  EXPECT_EQ(std::string(w->text + w->cursor, 7), "line 40");
  EXPECT_GT(w->scroll_y, 0);  // scrolled into view
  // Past the end: the last line.
  ctrl_letter('g');
  type("999");
  tap(SDL_SCANCODE_RETURN);
  frame();
  EXPECT_EQ(w->line, 50);
}
