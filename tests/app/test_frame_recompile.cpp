// The recompile step through the frame: the mode from the header, the scan
// of the string literals that name media, and the messages of a script
// that cannot be compiled.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/frame_fixture.h"

static std::vector<std::pair<int, std::string>> loads;
static void record_load(int kind, const char* literal) { loads.push_back({kind, literal}); }

struct Recompile : FrameTest {
  void (*saved_load)(int, const char*) = nullptr;
  void SetUp() override {
    FrameTest::SetUp();
    saved_load = media_literal_load;
    media_literal_load = record_load;
    loads.clear();
  }
  void TearDown() override {
    media_literal_load = saved_load;
    FrameTest::TearDown();
  }
  // The media literals one compile of text names (the compile itself may fail).
  std::vector<std::pair<int, std::string>> scan(const std::string& text) {
    loads.clear();
    set_script(text, 0);
    frame();
    return loads;
  }
};

using Loads = std::vector<std::pair<int, std::string>>;

TEST_F(Recompile, LiteralsOfTheMediaBuiltinsAreLoaded) {
  struct { const char* text; Loads want; } cases[] = {
      {"(x) snd(\"a.wav\")*x", {{1, "\"a.wav\""}}},
      {"(x) snd (  \"b.wav\")*x", {{1, "\"b.wav\""}}},  // blanks around the parenthesis
      {"(x) snd(\r\t\"b2.wav\")*x", {{1, "\"b2.wav\""}}},
      {"(x) mysnd(\"c.wav\")", {}},                      // a longer name
      {"(x) my_pic(\"c2.png\")", {}},
      {"(x,y) pic(\"p.png\",x,y)", {{2, "\"p.png\""}}},
      {"(x,y) getpicsiz(\"q.png\",&w,&h)", {{2, "\"q.png\""}}},
      {"(x,y) glsettex(\"t.png\")", {{2, "\"t.png\""}}},
      {"(x) fil(\"r.txt\",x)", {{3, "\"r.txt\""}}},
      {"(x) getfilsiz(\"s.txt\")", {{3, "\"s.txt\""}}},
      {"(x) getsndsiz(\"u.wav\")", {{1, "\"u.wav\""}}},
      {"(x) SND(\"U.WAV\")", {{1, "\"U.WAV\""}}},        // any case, the literal as written
      {"(x) printf(\"snd(\") + x", {}},                  // inside another literal
      {"(x) x // snd(\"d.wav\")\r+snd(\"d2.wav\")", {{1, "\"d2.wav\""}}},
      {"(x) x /* snd(\"e.wav\") */ + snd(\"e2.wav\")", {{1, "\"e2.wav\""}}},
      {"(x) x /* snd(\"f.wav\")", {}},                   // an open comment runs to the end
      {"(x) x + \\\"snd(\\\"h.wav\\\")", {}},          // escaped quotes start no literal
      {"(x) snd(\"a.wav\")+snd(\"g.wav\")", {{1, "\"a.wav\""}, {1, "\"g.wav\""}}},
  };
  for (auto& c : cases) EXPECT_EQ(scan(c.text), c.want) << c.text;
}

TEST_F(Recompile, PlaysoundMarksTheScriptAndBlankTextIsSeen) {
  scan("(x) playsound(\"v.wav\")*x");
  EXPECT_TRUE(loads.empty());
  EXPECT_EQ(script_uses_playsound, 1);
  scan("(x) x");
  EXPECT_EQ(script_uses_playsound, 0);
  EXPECT_EQ(script_blank, 0);
  scan("// nothing but a comment\r/* and another */  ");
  EXPECT_EQ(script_blank, 1);
}

TEST_F(Recompile, ArchivesAreMountedOnce) {
  // The list lives as long as the program: start from an empty one (an
  // earlier test, or an earlier run of this one, may have filled it).
  mount_count = 0;
  int before = mount_count;
  scan("(x) mountzip(\"qp_no_such_archive.zip\")+x");
  ASSERT_EQ(mount_count, before + 1);
  EXPECT_STREQ(mount_list[mount_count - 1], "qp_no_such_archive.zip");
  scan("(x) mountzip(\"QP_NO_SUCH_ARCHIVE.ZIP\")+x");  // known, whatever the case
  EXPECT_EQ(mount_count, before + 1);
  EXPECT_TRUE(loads.empty());
}

TEST_F(Recompile, HeaderThatIsNoModeKeepsTheMode) {
  set_script("(x,t) x");
  frame();
  ASSERT_EQ(func_mode, MODE_XT);
  ASSERT_NE(active_program.entry, nullptr);
  for (const char* bad : {"( x,y) x", "(q) q", "(x, y) x"}) {
    int loaded = 0;
    media_literal_load = [](int, const char*) { loads.push_back({0, ""}); };
    loads.clear();
    set_script(std::string(bad) + "+snd(\"a.wav\")");
    frame();
    loaded = (int)loads.size();
    EXPECT_EQ(active_program.entry, nullptr) << bad;
    EXPECT_STREQ(compile_error_text, "ERROR: bad function mode") << bad;
    EXPECT_EQ(func_mode, MODE_XT) << bad;  // the mode before
    EXPECT_EQ(loaded, 0) << bad;            // nothing scanned or loaded
    EXPECT_EQ(FrameWindow::title, compile_error_text);
    EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
  }
}

TEST_F(Recompile, LiteralWithoutItsEndStopsTheCompile) {
  set_script("(x,y) { snd(\"a.wav\"); printf(\"abc); return 0; }");
  frame();
  EXPECT_EQ(active_program.entry, nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR: missing \"");
  EXPECT_EQ(func_mode, MODE_XY);  // the header's mode
  EXPECT_EQ(loads, (Loads{{1, "\"a.wav\""}}));  // what came before is loaded
  EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
  // A good script afterwards runs and shows its name.
  set_script("(x,y) x");
  frame();
  EXPECT_NE(active_program.entry, nullptr);
  EXPECT_EQ(FrameWindow::title, "<file name>");
  EXPECT_EQ(FrameWindow::title_colour, 0xA09080u);
}

// The 2D view and the graph camera persist across compiles; the first
// compile after a script was loaded from a file resets both (as View>Reset
// does), and the script camera with them.
TEST_F(Recompile, ALoadedScriptResetsTheViewAndTheCamera) {
  set_script("(x,y) x");
  frame();
  graph_view_reset();
  const graph_view_2d_t start2d = graph_view_2d;
  const graph_camera_3d_t start3d = graph_camera_3d;
  auto move_away = [] {
    graph_view_2d = {1, 2, 3, 4};
    graph_camera_3d.pos[0] = 5, graph_camera_3d.forward[2] = 1, graph_camera_3d.forward[1] = 0;
    script_camera.pos = {7, 8, 9};
  };
  move_away();
  set_script("(x,y) y", 0);  // typed: everything stays
  frame();
  EXPECT_EQ(graph_view_2d.x0, 1);
  EXPECT_EQ(graph_view_2d.dy, 4);
  EXPECT_EQ(graph_camera_3d.pos[0], 5);
  EXPECT_EQ(script_camera.pos.z, 9);
  set_script("(x,y) x", 1);  // loaded
  frame();
  EXPECT_EQ(graph_view_2d.x0, start2d.x0);
  EXPECT_EQ(graph_view_2d.dx, start2d.dx);
  EXPECT_EQ(graph_view_2d.y0, start2d.y0);
  EXPECT_EQ(graph_view_2d.dy, start2d.dy);
  EXPECT_EQ(memcmp(&graph_camera_3d, &start3d, sizeof start3d), 0);
  EXPECT_EQ(graph_camera_3d.pos[1], 96);
  EXPECT_EQ(script_camera.pos.x, 0);
  EXPECT_EQ(script_camera.pos.z, 0);
  EXPECT_EQ(script_camera.forward.z, 1);
}
