// The compilers as a newcomer meets them after a real start-up: the
// compiler menu's tick, a Zemscript error after an #include on its own line
// (in the title and the highlight), and a long expression and deep nesting
// under QUIX.
#include "tests/app/first_use.h"

namespace {

// ---- the compiler menu ------------------------------------------------------------------

// The default setting asks for Zemscript; while QUIX does the compiling the
// menu ticks QUIX, and the setting stays as chosen.
TEST_F(FirstUse, CompilerMenuTicksTheCompilerInUse) {
  start("");
  ASSERT_EQ(app_settings.compiler, 1);
  int quix = menu_find_row("Orv's _QUIX"), zems = menu_find_row("Tarnic's _Zemscript");
  ASSERT_GE(quix, 0);
  ASSERT_GE(zems, 0);
  EXPECT_EQ(app_compiler_in_use(1), active_program.compiler);
  bool zems_compiles = app_compiler_in_use(1) == 1;
  EXPECT_EQ(menu_row_checked(quix), !zems_compiles);
  EXPECT_EQ(menu_row_checked(zems), zems_compiles);
  menu_select_compiler(0);
  EXPECT_EQ(app_settings.compiler, 0);
  EXPECT_TRUE(menu_row_checked(quix));
  EXPECT_FALSE(menu_row_checked(zems));
  menu_select_compiler(1);
  EXPECT_EQ(app_settings.compiler, 1);
  EXPECT_EQ(menu_row_checked(zems), zems_compiles);
}

// ---- Zemscript errors after an #include ---------------------------------------------------

// After a start-up with the default settings and Zemscript chosen from the
// menu, File>Open of a script whose line 2 includes a file kept beside it
// (found there as the user keeps it) and whose line 4 calls an unknown
// function: the title line names line 4, and line 4 is what the code window
// highlights in the picture, for files written with CR LF and with LF.
TEST_F(FirstUse, ZemscriptErrorAfterAnIncludeIsOnItsOwnLine) {
  W = 800;
  H = 600;
  start(nullptr);
  menu_select_compiler(1);  // Options > Select compiler > Tarnic's Zemscript
  ASSERT_EQ(app_compiler_in_use(app_settings.compiler), 1);
  until_drawn();
  for (const char* eol : {"\r\n", "\n"}) {
    const std::string folder = dir + (eol[0] == '\r' ? "/crlf" : "/lf");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    auto lines = [&](std::vector<const char*> ls) {
      std::string t;
      for (const char* l : ls) t += std::string(l) + eol;
      return t;
    };
    ASSERT_TRUE(qp_spit(folder + "/inc.oc", lines({"// shared constants", "#define KK 3", "static kb = KK + 1;"})));
    ASSERT_TRUE(qp_spit(folder + "/main.oc", lines({"// draws with the shared constants", "#include \"inc.oc\"",
                                                    "() {", "  nosuchfunc(KK);", "  refresh();", "}"})));
    const std::string main_path = folder + "/main.oc";
    const char* names[] = {main_path.c_str()};
    file_dialog_script(names, 1);
    file_open_dialog(0);
    frames(2);
    ASSERT_EQ(active_program.entry, nullptr) << eol[0];
    EXPECT_STREQ(active_window->title, "ERROR (4): Not a function: 'nosuchfunc'");
    EXPECT_EQ(active_window->title_colour, 0xF04040);
    // The range is line 4 of the window's text, whole.
    const std::string text(active_window->text, active_window->length);
    int line4 = 0;
    for (int k = 1; k < 4; k++) line4 = (int)text.find('\r', line4) + 1;
    ASSERT_EQ(text.compare(line4, 17, "  nosuchfunc(KK);"), 0) << text;
    EXPECT_EQ(compile_error_range[0], line4);
    EXPECT_EQ(compile_error_range[1], line4 + 17);
    // The picture: the highlight blinks, so frames until it shows; then
    // every highlighted pixel of the text area is in line 4's row (which is
    // padded to the longest line in the colours at its end), and they cover
    // most of its 17 cells (the glyphs take the rest).
    const code_window* w = active_window;
    int cw, ch;
    ide_cell_size(&cw, &ch);
    const int tx = w->x0 + code_window_border(w) - w->scroll_x;
    const int ty = w->y0 + code_window_border(w) + ch - w->scroll_y;
    const uint32_t marked = ((uint32_t)app_settings.curfontbcol & 0xFFFFFF) ^ 0x804000;
    long in_cells = 0, in_row = 0, outside = 0;
    for (int f = 0; f < 400 && in_row + outside == 0; f++) {
      pass();
      read_presented();
      for (int y = std::max(ty, 0); y < std::min(w->y1, H); y++)
        for (int x = std::max(w->x0, 0); x < std::min(w->x1, W); x++) {
          if (px(x, y) != marked) continue;
          bool row4 = y >= ty + 3 * ch && y < ty + 4 * ch && x >= tx;
          (row4 ? in_row : outside)++;
          in_cells += row4 && x < tx + 17 * cw;
        }
    }
    EXPECT_EQ(outside, 0) << eol[0];
    EXPECT_GT(in_cells, 17L * cw * ch / 2) << eol[0];
  }
}

// ---- long and deeply nested scripts under QUIX -------------------------------------------

// A generated expression of 240 KB, one sum of 120,000 terms over their
// count: the line y = x, drawn as the one-term script draws it; then
// blocks and indexes nested 10,000 deep, opened as a user opens them: the
// compile ends with its error in the title line at once, and the program
// goes on answering keys.
TEST_F(FirstUse, LongExpressionDrawsAndDeepNestingShowsItsError) {
  const int terms = 120000;
  std::string sum = "(x) (x";
  for (int k = 1; k < terms; k++) sum += "+x";
  sum += ")/" + std::to_string(terms);
  ASSERT_GE(sum.size(), 240000u);
  std::string deep_blocks = "(x) y=1; " + std::string(10000, '{') + "y=2;" + std::string(10000, '}') + " y";
  std::string deep_indexes = "(x) { static a[4]; y=";
  for (int k = 0; k < 10000; k++) deep_indexes += "a[";
  deep_indexes += "0" + std::string(10000, ']') + "; y }";
  const std::string long_path = dir + "/long.oc", line_path = dir + "/line.oc", blocks_path = dir + "/blocks.oc",
                    indexes_path = dir + "/indexes.oc";
  ASSERT_TRUE(qp_spit(long_path, sum));
  ASSERT_TRUE(qp_spit(line_path, "(x) x"));
  ASSERT_TRUE(qp_spit(blocks_path, deep_blocks));
  ASSERT_TRUE(qp_spit(indexes_path, deep_indexes));

  start("compiler=0\r\n", {long_path.c_str()});
  ASSERT_EQ(active_program.compiler, 0);
  ASSERT_EQ(func_mode, MODE_X);
  read_presented();
  const std::vector<uint32_t> long_picture = shown;
  auto open = [&](const std::string& path) {
    const char* names[] = {path.c_str()};
    file_dialog_script(names, 1);
    file_open_dialog(0);
  };
  open(line_path);
  until_drawn();
  read_presented();
  // The same line: every lit pixel of either picture has a lit one of the
  // other beside it (the sum's last bits may move a pixel across a row),
  // and the line crosses the picture.
  auto lit = [&](const std::vector<uint32_t>& p, int x, int y) {
    return x >= 0 && y >= 0 && x < W && y < H && (p[(size_t)y * W + x] & 0xFFFFFF) != 0;
  };
  auto apart = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    long n = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        if (!lit(a, x, y)) continue;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; dy++)
          for (int dx = -1; dx <= 1 && !near; dx++) near = lit(b, x + dx, y + dy);
        n += !near;
      }
    return n;
  };
  long lit_pixels = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) lit_pixels += lit(long_picture, x, y);
  EXPECT_GE(lit_pixels, H / 2);
  EXPECT_EQ(apart(long_picture, shown), 0);
  EXPECT_EQ(apart(shown, long_picture), 0);

  for (const std::string* path : {&blocks_path, &indexes_path}) {
    open(*path);
    frames(2);
    EXPECT_EQ(active_program.entry, nullptr) << *path;
    EXPECT_NE(std::string(active_window->title).find("ERROR: nested too deep (more than "), std::string::npos)
        << *path << ": " << active_window->title;
    EXPECT_EQ(active_window->title_colour, 0xF04040) << *path;
    // Still answering: F4 toggles the grid.
    int grid = app_settings.showgrid;
    tap(SDL_SCANCODE_F4);
    frames(2);
    EXPECT_NE(app_settings.showgrid, grid) << *path;
  }
}

}  // namespace
