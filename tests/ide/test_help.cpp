// The help window through the Help menu: the brief key summary, the verbose
// text file, and the same command closing an open help window.
#include "menu_fixture.h"

namespace {

struct Help : Menu {
  void choose(const char *label) {
    press(SDL_SCANCODE_ESCAPE);
    menu_open = row(label);
    press(SDL_SCANCODE_RETURN);
  }
  static int lines(const std::string &t) {
    int n = 1;
    for (char c : t) n += c == '\r';
    return n;
  }
};

TEST_F(Help, BriefTwiceOpensAndCloses) {
  set_text("(x)");
  code_window *first = win();
  alt_letter(SDL_SCANCODE_H);
  press(SDL_SCANCODE_B);
  ASSERT_EQ(code_window_count(), 2);
  code_window *h = win();
  EXPECT_NE(h, first);
  EXPECT_EQ(h->kind, KIND_HELP);
  EXPECT_EQ(h->flags, 0);
  EXPECT_EQ(h->title_colour, 0xA0A020);
  char title[64];
  help_title_line(title, sizeof title);
  EXPECT_STREQ(h->title, title);
  EXPECT_NE(std::string(title).find("QUIXPLOT"), std::string::npos);
  EXPECT_NE(std::string(title).find("(Aug 26 2010)"), std::string::npos);
  std::string t = text();
  EXPECT_EQ(lines(t), 44);
  EXPECT_EQ(t.substr(0, 24), " ESC/ALT:  Toggle menus\r");
  EXPECT_NE(t.find(" Ctrl+L:   Load .OC (\"Orv-C\" script)\r"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 17), "library functions");
  // Again: closed, and the window that was active is active again.
  help_window_toggle(0);
  EXPECT_EQ(code_window_count(), 1);
  EXPECT_EQ(win(), first);
  EXPECT_EQ(text(), "(x)");
}

TEST_F(Help, ClosingAHelpWindowBehindKeepsTheActiveOne) {
  help_window_toggle(0);
  choose("_New");
  code_window *front = win();
  ASSERT_EQ(code_window_count(), 3);
  help_window_toggle(0);  // the help window behind is closed
  EXPECT_EQ(code_window_count(), 2);
  EXPECT_EQ(win(), front);
}

TEST_F(Help, VerboseReadsTheTextFile) {
  std::string prog = tmp + "/prog";
  mkdir(prog.c_str(), 0755);
  spit(prog + "/QUIXPLOT.TXT", "Verbose help\n\tline two\n");
  snprintf(program_folder, sizeof program_folder, "%s/", prog.c_str());
  ASSERT_EQ(chdir(tmp.c_str()), 0);
  script_loaded = 0;
  choose("_Verbose");
  ASSERT_EQ(code_window_count(), 2);
  EXPECT_EQ(text(), "Verbose help\r   line two\r");
  EXPECT_STREQ(win()->title, "QUIXPLOT.TXT");
  EXPECT_EQ(win()->kind, KIND_HELP);
  EXPECT_EQ(win()->flags, 0);
  EXPECT_EQ(script_loaded, 0);  // help never resets the graphics state
  // The current folder stayed where it was.
  char cwd[4096], real[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_NE(realpath(tmp.c_str(), real), nullptr);
  EXPECT_STREQ(cwd, real);
  // Brief while the verbose help is open closes it instead.
  choose("_Brief");
  EXPECT_EQ(code_window_count(), 1);
  // In the current folder it is found first.
  spit(tmp + "/QUIXPLOT.TXT", "here");
  choose("_Verbose");
  EXPECT_EQ(text(), "here");
}

TEST_F(Help, VerboseWithoutTheFileOpensAnEmptyWindowNotRecognisedLater) {
  ASSERT_EQ(chdir(tmp.c_str()), 0);
  program_folder[0] = 0;
  choose("_Verbose");
  ASSERT_EQ(code_window_count(), 2);
  EXPECT_EQ(text(), "");
  EXPECT_STREQ(win()->title, "");
  EXPECT_EQ(win()->kind, KIND_HELP);
  choose("_Verbose");
  EXPECT_EQ(code_window_count(), 3);
}

// The text shipped with the program loads and covers the built-ins.
TEST_F(Help, ShippedHelpTextLoads) {
  std::string src = std::string(start_dir) + "/../../data/QUIXPLOT.TXT";
  ASSERT_EQ(code_window_load_text(src.c_str()), 1);
  std::string t = text();
  EXPECT_GT(lines(t), 60);
  for (const char *word : {"printf", "drawsph", "playsound", "mapdraw", "net_send", "\\\\.\\pipe\\"})
    EXPECT_NE(t.find(word), std::string::npos) << word;
  EXPECT_EQ(t.find('\t'), std::string::npos);
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

}  // namespace
