// What a newcomer meets in the running workbench, driven through real SDL
// events and the window procedure after a real start-up: Alt+F4 asks to
// exit without opening the menu bar; F12 screenshots (read back with the
// picture library) of the brief help and of a window's title row; the file
// dialog's panel, highlight and the picture frozen behind it; the compiler
// menu's tick; a Zemscript error after an #include on its own line, in the
// title and the highlight; Help>Example; scripts named on the command line
// that draw cones, a voxel model and a height relief; a 3D script's solid at
// start-up, after File>Open and after File>New from the camera the program
// itself sets up; a "()" program reading a many-coloured picture under each
// compiler; memory that stays flat while a program makes and removes
// textures and, resident pages included, while the x86 debug window opens
// from the menu and closes by its close box under each compiler; the delivered
// program's example under another name, under each compiler, and /extract.
#include "tests/app/first_use.h"
#include "tests/map/map_fixture.h"
#include "tests/render/qrt_file.h"

#include <malloc.h>

namespace {

// ---- Alt ----------------------------------------------------------------------------

// Alt held, F4, then Alt released, as SDL delivers them: the exit prompt
// comes (and is cancelled here), and the menu bar never opens. A plain Alt
// tap still opens it.
TEST_F(FirstUse, AltF4AsksToExitAndOpensNoMenu) {
  start("");
  active_window->changed_since_save = 1;
  int replies[] = {PLAT_ID_CANCEL};
  plat_message_box_script(replies, 1);
  key(SDL_SCANCODE_LALT, true);
  pass();
  EXPECT_EQ(menu_open, -1);
  key(SDL_SCANCODE_F4, true, KMOD_LALT);
  pass();
  EXPECT_EQ(menu_open, -1);
  key(SDL_SCANCODE_F4, false, KMOD_LALT);
  key(SDL_SCANCODE_LALT, false);
  frames(3);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_NE(std::string(plat_message_box_text(0)).find("Save changes"), std::string::npos);
  EXPECT_EQ(app_quitting, 0);
  EXPECT_EQ(menu_open, -1);
  // Alt alone, pressed and released in separate frames, toggles the bar.
  key(SDL_SCANCODE_LALT, true);
  pass();
  key(SDL_SCANCODE_LALT, false);
  pass();
  EXPECT_EQ(menu_open, 0);
  key(SDL_SCANCODE_LALT, true);
  pass();
  key(SDL_SCANCODE_LALT, false);
  pass();
  EXPECT_EQ(menu_open, -1);
  active_window->changed_since_save = 0;
}

// ---- keystrokes shorter than a frame ------------------------------------------------

// Every key of a keystroke, pressed and released with its modifiers, reaches
// the program before the next frame runs, as when a heavy script (or an
// emulator) makes the frame longer than the keystroke. Each command acts on
// the press its latch kept, with the modifiers held at that press.
TEST_F(FirstUse, KeystrokesWithinOneFrameKeepTheirModifiers) {
  start("pixxsiz=2\r\npixysiz=2\r\n");
  ASSERT_EQ(func_mode, MODE_XY);
  int saved_processors = processor_count;
  processor_count = 4;
  using K = qp_keystroke;
  const SDL_Scancode alt = SDL_SCANCODE_LALT, shift = SDL_SCANCODE_LSHIFT, ctrl = SDL_SCANCODE_LCTRL;
  int new_row = menu_find_row("_New");
  struct Case {
    const char* what;
    K keys;
    int* value;  // what the keystroke changes (or leaves) ...
    int want;    // ... and its value afterwards
  } cases[] = {
      {"F4 toggles the grid", {{SDL_SCANCODE_F4, 1}, {SDL_SCANCODE_F4, 0}}, &app_settings.showgrid, 1},
      {"Shift+F7 steps the pixel size down", {{shift, 1}, {SDL_SCANCODE_F7, 1}, {SDL_SCANCODE_F7, 0}, {shift, 0}},
       &app_settings.pixysiz, 1},
      {"F7 steps it up", {{SDL_SCANCODE_F7, 1}, {SDL_SCANCODE_F7, 0}}, &app_settings.pixxsiz, 4},
      {"Shift+F5 lowers the thread count",
       {{SDL_SCANCODE_RSHIFT, 1}, {SDL_SCANCODE_F5, 1}, {SDL_SCANCODE_F5, 0}, {SDL_SCANCODE_RSHIFT, 0}},
       &app_settings.usenumcpu, 1},
      {"Shift+F10 takes the smaller font", {{shift, 1}, {SDL_SCANCODE_F10, 1}, {shift, 0}, {SDL_SCANCODE_F10, 0}},
       &app_settings.curfont, 3},
      {"keypad Enter toggles the piano", {{SDL_SCANCODE_KP_ENTER, 1}, {SDL_SCANCODE_KP_ENTER, 0}},
       &menu_host.piano_enabled, 1},
      {"Ctrl+keypad Enter leaves the piano",
       {{ctrl, 1}, {SDL_SCANCODE_KP_ENTER, 1}, {SDL_SCANCODE_KP_ENTER, 0}, {ctrl, 0}}, &menu_host.piano_enabled, 0},
      {"Alt alone opens the menu", {{alt, 1}, {alt, 0}}, &menu_open, 0},
      {"Alt+F opens File", {{alt, 1}, {SDL_SCANCODE_F, 1}, {SDL_SCANCODE_F, 0}, {alt, 0}}, &menu_open, new_row},
      {"Ctrl+Alt opens no menu", {{ctrl, 1}, {alt, 1}, {alt, 0}, {ctrl, 0}}, &menu_open, -1},
      {"Alt with Ctrl pressed after it opens no menu", {{alt, 1}, {ctrl, 1}, {ctrl, 0}, {alt, 0}}, &menu_open, -1},
  };
  for (auto& c : cases) {
    app_settings.showgrid = 0;
    app_settings.pixxsiz = app_settings.pixysiz = 2;
    app_settings.usenumcpu = 2;
    app_settings.curfont = 4;
    menu_host.piano_enabled = 0;
    menu_close();
    qp_sdl_keys(c.keys);
    pass();
    EXPECT_EQ(*c.value, c.want) << c.what;
  }
  menu_close();
  menu_host.piano_enabled = 0;
  processor_count = saved_processors;

  // Alt+F4 asks to exit (the save question, cancelled here) and neither
  // toggles the grid nor opens the menu.
  active_window->changed_since_save = 1;
  int replies[] = {PLAT_ID_CANCEL};
  plat_message_box_script(replies, 1);
  app_settings.showgrid = 0;
  qp_sdl_keys({{alt, 1}, {SDL_SCANCODE_F4, 1}, {SDL_SCANCODE_F4, 0}, {alt, 0}});
  pass();
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_NE(std::string(plat_message_box_text(0)).find("Save changes"), std::string::npos);
  EXPECT_EQ(app_settings.showgrid, 0);
  EXPECT_EQ(menu_open, -1);
  frames(2);
  EXPECT_EQ(menu_open, -1);
  active_window->changed_since_save = 0;
}

// ---- the captures' proposal ----------------------------------------------------------

// Started as `quixplot /win /800x600 txt.oc` with the default settings: F6
// proposes the script's name with the capture's extension, in its folder.
TEST_F(FirstUse, CaptureProposesTheCommandLineScriptsName) {
  W = 800;
  H = 600;
  ASSERT_TRUE(qp_spit(dir + "/txt.oc", "() { fputc(65); }\r\n"));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  capture_file_name[0] = 0;
  start(nullptr, {"/win", "/800x600", "txt.oc"});
  ASSERT_EQ(func_mode, MODE_PROGRAM);
  ASSERT_EQ(display_state.xres, 800);
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  const char* cancel[] = {""};
  file_dialog_script(cancel, 1);
  int dialogs = ide_file_dialog_count();
  tap(SDL_SCANCODE_F6);
  pass();
  ASSERT_EQ(ide_file_dialog_count(), dialogs + 1);
  EXPECT_STREQ(ide_file_dialog_last_title(), "Capture fprintf&fputc to TXT file...");
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), std::string(real) + "/txt.txt");
  EXPECT_STREQ(path_file_name(ide_file_dialog_last_initial()), "txt.txt");
}

// The same start-up: the save dialogs propose a name selected, so a full
// path typed over it is where the file goes. File>Save As (proposing
// txt.oc) saves the script there; F6 (proposing txt.txt) captures there.
TEST_F(FirstUse, APathTypedOverTheProposalIsWhereTheFileGoes) {
  W = 800;
  H = 600;
  ASSERT_TRUE(qp_spit(dir + "/txt.oc", "() { fputc(65); }\r\n"));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start(nullptr, {"/win", "/800x600", "txt.oc"});
  ASSERT_EQ(func_mode, MODE_PROGRAM);
  std::string other = qp_temp_dir("typed");
  // Each path is followed by Esc, so that a dialog that did not take the
  // path ends anyway; what a dialog leaves unread is dropped.
  auto type_path = [](const std::string& path) {
    qp_sdl_type((path + "\n").c_str());
    tap(SDL_SCANCODE_ESCAPE);
  };
  auto drop_unread_keys = []() { SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT); };
  type_path(other + "/saved.oc");
  file_save_as_dialog(0);
  drop_unread_keys();
  EXPECT_STREQ(path_file_name(ide_file_dialog_last_initial()), "txt.oc");
  EXPECT_EQ(test_read_text(other + "/saved.oc"), "() { fputc(65); }\r\n");
  EXPECT_EQ(std::string(active_window->path), other + "/saved.oc");

  // F6 as the frame loop takes it (its latch), with the path waiting for
  // the dialog that the frame opens; the "()" program's next run writes.
  type_path(other + "/captured.txt");
  key_states.latch[SC_F6] = 3;
  app_run_frame();
  drop_unread_keys();
  EXPECT_STREQ(path_file_name(ide_file_dialog_last_initial()), "txt.txt");
  for (int i = 0; i < 2000 && test_read_text(other + "/captured.txt") != "A"; i++) pass();
  EXPECT_EQ(test_read_text(other + "/captured.txt"), "A");
}

// ---- the brief help -----------------------------------------------------------------

// Rows of the active help window that show the summary's last line
// ("See verbose help ..."): its text pixels inside the window's text area.
static int last_line_ink(const FirstUse& t, code_window* w) {
  int cw = text_font.cell_w[app_settings.curfont], ch = text_font.cell_h[app_settings.curfont];
  int b = w->fit ? 1 : 8, e = w->fit ? 0 : 12;
  int y = w->y0 + b + ch + 43 * ch - w->scroll_y;
  if (y < w->y0 + b + ch || y + ch > w->y1 - b - e) return 0;
  int ink = 0;
  for (int yy = y; yy < y + ch; yy++)
    for (int x = w->x0 + b; x < w->x0 + b + 20 * cw; x++) ink += t.px(x, yy) == (uint32_t)app_settings.curfontfcol;
  return ink;
}

// F1 at the default size (800 x 600, font 8x12): the help window holds every
// line of the key summary. On a smaller display (640 x 480) the window stops
// at the frame's bottom and its text scrolls: the wheel brings the last line
// into view.
TEST_F(FirstUse, BriefHelpShowsItsLastLine) {
  W = 800;
  H = 600;
  start("");
  tap(SDL_SCANCODE_F1);
  frames(2);
  ASSERT_EQ(active_window->kind, 4);
  screenshot();
  EXPECT_GT(last_line_ink(*this, active_window), 20);
}

TEST_F(FirstUse, BriefHelpScrollsOnASmallDisplay) {
  start("");
  tap(SDL_SCANCODE_F1);
  frames(2);
  code_window* w = active_window;
  ASSERT_EQ(w->kind, 4);
  screenshot();
  EXPECT_EQ(w->y1, H);
  EXPECT_EQ(last_line_ink(*this, w), 0);  // below the frame for now
  for (int i = 0; i < 10; i++) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = -1;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pass();
  }
  frames(1);
  screenshot();
  EXPECT_GT(last_line_ink(*this, w), 20);
}

// ---- a window's title row -------------------------------------------------------------

// A window that is not in fit mode: the "FIT" label keeps its own colours
// over all three cells, and the collapse button stands between it and the
// close box.
TEST_F(FirstUse, CollapseButtonLeavesTheFitLabelWhole) {
  start("");
  code_window* w = active_window;
  w->fit = 0;
  w->x0 = 20;
  w->y0 = 30;
  w->x1 = 420;
  w->y1 = 330;
  frames(2);
  screenshot();
  int cw = text_font.cell_w[app_settings.curfont], ch = text_font.cell_h[app_settings.curfont];
  int b = 8, R = w->x1 - b, fit_x = R - 4 * cw - b - 7, y0 = w->y0 + b;
  int label = 0, other = 0;
  for (int y = y0; y < y0 + ch; y++)
    for (int x = fit_x; x < fit_x + 3 * cw; x++) {
      uint32_t c = px(x, y);
      if (c == 0x606060 || c == 0x707070) label++;
      else other++;
    }
  EXPECT_EQ(other, 0);
  EXPECT_EQ(label, 3 * cw * ch);
  // The button: its face between the label and the close box.
  int face = 0;
  for (int y = y0; y < y0 + ch; y++)
    for (int x = fit_x + 3 * cw; x < R - ch; x++) face += px(x, y) == 0xB0A090;
  EXPECT_GT(face, 0);
}

// ---- the file dialog -------------------------------------------------------------------

// File>Open from the open menu: the dialog drawn over the frozen picture
// shows no menu there, holds its key hint inside its panel and starts with
// an entry highlighted.
TEST_F(FirstUse, OpenDialogOverTheMenusPicture) {
  start("showcode=0\r\n");
  ASSERT_TRUE(qp_spit(dir + "/a.oc", "(x,y)\r\nx\r\n"));
  frames(2);
  read_presented();
  std::vector<uint32_t> before = shown;
  // The menu opened with Alt and drawn in the frames that follow.
  key(SDL_SCANCODE_LALT, true);
  pass();
  key(SDL_SCANCODE_LALT, false);
  frames(2);
  ASSERT_EQ(menu_open, 0);
  read_presented();
  int menu_px = 0;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 200; x++) menu_px += px(x, y) == 0xE0D8D0;
  ASSERT_GT(menu_px, 500);
  // File opened (F), drawn; then its Open command runs, as the menu runs
  // it before the next frame is drawn, and the dialog ends on Esc.
  tap(SDL_SCANCODE_F);
  frames(2);
  ASSERT_EQ(menu_open, menu_find_row("_New"));
  tap(SDL_SCANCODE_ESCAPE);
  menu_close();
  file_open_dialog(0);
  read_presented();
  int differ = 0;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 200; x++) differ += px(x, y) != (before[(size_t)y * W + x] & 0xFFFFFF);
  EXPECT_EQ(differ, 0);
  // The panel: the box colour's extent; the hint line's grey text lies in it.
  int top = H, bottom = -1, left = W, right = -1;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (px(x, y) == 0xE0D8D0) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
  ASSERT_GT(bottom, top);
  int grey_inside = 0, grey_below = 0;
  for (int y = top; y < H; y++)
    for (int x = left; x <= right; x++)
      if (px(x, y) == 0x404040) (y <= bottom ? grey_inside : grey_below)++;
  EXPECT_GT(grey_inside, 0);
  EXPECT_EQ(grey_below, 0);
  int highlight = 0;
  for (int y = top; y <= bottom; y++)
    for (int x = left; x <= right; x++) highlight += px(x, y) == 0x000080;
  EXPECT_GT(highlight, 100);
}

// ---- a map script --------------------------------------------------------------------------

// A map script given on the command line, compiled by the default compiler
// (Zemscript): a white box room lit by one light, seen from a camera on the
// plane through the light across y, where the light pass parts its two
// hemispheres; that plane runs down the middle column of the F12 screenshot.
// Every surface faces the light and nothing casts a shadow: no pixel of the
// picture is left at the ambient level, and the middle column is as bright
// as its neighbours.
TEST_F(FirstUse, MapScriptsLitRoomShowsNoDarkSeam) {
  W = 800;
  H = 600;
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  ASSERT_TRUE(write_file(dir + "/box.qvm", m.qvm2()));
  ASSERT_TRUE(write_file(dir + "/white.tga", tga_picture(2, 2, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF})));
  std::string box = dir + "/box.qvm", white = dir + "/white.tga";
  std::string script = "()\r\n{\r\n  static s, x, y, z, h, v, t, p, i;\r\n  if (glob[0] == 0)\r\n  {\r\n"
                       "    mapload(\"" + box + "\", s, x, y, z, h, v, t);\r\n"
                       "    mapsetsectf(0, MAP_FILE, \"" + white + "\");\r\n"
                       "    mapsetsectf(0, MAP_FILE + 1, \"" + white + "\");\r\n"
                       "    for (i = 0; i < 4; i++) mapsetwallf(0, i, MAP_FILE, \"" + white + "\");\r\n"
                       "    p = mapinsspri(0, 6, 4, 4);\r\n    mapsetspri(p, MAP_RGB, 16, 16, 16);\r\n"
                       "    mapsetspri(p, MAP_INVISIBLE, 1);\r\n    mapsetlight(MAP_SPRI, p);\r\n"
                       "    glob[0] = 1;\r\n  }\r\n  mapdraw(1, 4, 4, 0, 0, 0);\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/room.oc", script));
  std::string room = dir + "/room.oc";
  start("showcode=0\r\n", {room.c_str()});
  ASSERT_EQ(active_program.compiler, 1);  // the default: Zemscript
  frames(3);
  screenshot();
  // The rows below the top band that messages may use.
  int ambient = 0, lit = 0, middle = 0, beside = 0;
  for (int y = 40; y < H - 40; y++)
    for (int x = 0; x < W; x++) {
      uint32_t c = px(x, y);
      ambient += c == 0x272727;
      lit += (c & 255) > 60;
      if (x == W / 2) middle += c & 255;
      if (x == W / 2 - 2 || x == W / 2 + 2) beside += c & 255;
    }
  EXPECT_EQ(ambient, 0);
  EXPECT_GT(lit, (H - 80) * W * 9 / 10);
  EXPECT_GT(2 * middle, beside * 9 / 10);  // the middle column about as bright as the two beside it
}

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

// ---- Help > Example ------------------------------------------------------------------------

// Every example opens its window without a word.
TEST_F(FirstUse, EveryExampleOpensWithoutANote) {
  start("");
  for (const char* row : {"()", "(x)", "(x,t)", "(x,t,te)", "(a[16])", "(x,y)", "(x,y,&r,&g,&b)", "(x,y,t)",
                          "(x,y,t,&r,&g,&b)", "(x,y,z,&r,&g,&b)", "(x,y,z,t,&r,&g,&b)"}) {
    int r = menu_find_row(row);
    ASSERT_GE(r, 0) << row;
    int before = code_window_count();
    menu_table[r].handler(menu_table[r].value);
    EXPECT_EQ(code_window_count(), before + 1) << row;
    EXPECT_EQ(plat_message_box_count(), 0) << row;
  }
}

// ---- spheres, cones, voxel models and relief at start-up ------------------------------

// The script file named on the command line, as a user starts the program
// with it (CR LF line ends, as scripts are saved); frames until its picture
// is shown.
struct FirstDraw : FirstUse {
  void run_script(const std::string& text) {
    std::string path = dir + "/shapes.oc";
    ASSERT_TRUE(qp_spit(path, crlf(text)));
    start("", {path.c_str()});
    frames(3);
    read_presented();
  }
  // Pixels of the region [x0, x1) x [y0, y1) for which ok(r, g, b) fails.
  template <class F>
  int failing(int x0, int y0, int x1, int y1, F ok) const {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        uint32_t c = px(x, y);
        n += !ok((int)(c >> 16) & 255, (int)(c >> 8) & 255, (int)c & 255);
      }
    return n;
  }
};

static bool black(int r, int g, int b) { return r == 0 && g == 0 && b == 0; }

// Two capsule-like cones and a sphere drawn after them, at 640 x 480 (the
// view's centre 320, 240, focal length 320): each covers its region whole,
// in its colour's shades, and the background stays black.
TEST_F(FirstDraw, ConesAndTheSphereAfterThemAreDrawnWhole) {
  run_script(
      "()\n{\n"
      "   cls(0);\n   clz(1e32);\n"
      "   setcol(255,128,64);\n"
      "   drawcone(-2,0,6,1, 2,0,6,1);\n"
      "   drawcone(-2,3,9,0.5, 2,3,10,1.2);\n"
      "   setcol(64,255,64);\n"
      "   drawsph(0,-2.2,7,0.7);\n"
      "}\n");
  auto orange = [](int r, int g, int b) { return r >= g && g > b && b > 0; };
  auto green = [](int r, int g, int b) { return g > r && g > b; };
  EXPECT_EQ(failing(200, 215, 440, 266, orange), 0);  // the capsule, caps and body
  EXPECT_EQ(failing(265, 340, 365, 347, orange), 0);  // the cone's body
  EXPECT_EQ(failing(300, 125, 340, 155, green), 0);   // the sphere drawn after them
  EXPECT_EQ(failing(0, 60, 120, 480, black), 0);
  EXPECT_EQ(failing(520, 60, 640, 480, black), 0);
  EXPECT_EQ(failing(0, 400, 640, 480, black), 0);
}

// The voxel box the user saw cut by a black row (the row above the view's
// centre, where the edge between two voxel rows falls on a pixel boundary):
// at 640 x 480 the front face of the 16 x 8 x 12 box spans columns 343..433
// and rows 206..273, and every pixel of it is painted.
TEST_F(FirstDraw, VoxelBoxHasNoGapLine) {
  const std::vector<uint8_t> model = qrt_file(16, 8, 12, box_surface(16, 8, 12));
  ASSERT_TRUE(qp_spit(dir + "/box.qrt", std::string(model.begin(), model.end())));
  run_script("()\n{\n   cls(0);\n   clz(1e32);\n   drawqrt(\"box.qrt\",0.1,1.2,0,6,0,0);\n}\n");
  auto painted = [](int r, int g, int b) { return !black(r, g, b); };
  EXPECT_EQ(failing(345, 208, 432, 272, painted), 0);
  EXPECT_EQ(failing(0, 60, 330, 480, black), 0);
  EXPECT_EQ(failing(450, 60, 640, 480, black), 0);
}

// A height relief through the gl built-ins with the default (bilinear)
// filtering: a 4 x 4 texture whose first and last columns are red and full
// height, the middle ones green and half as high, on a quad 4 units wide at
// depth 10 standing 2 units toward the eye.
static std::string relief_script(const std::string& camera) {
  std::string s = "()\n{\n   static a[16];\n   static made;\n   if (made == 0)\n   {\n";
  for (int i = 0; i < 16; i++)
    s += "      a[" + std::to_string(i) + "] = " + (i % 4 == 0 || i % 4 == 3 ? "0xc02020" : "0x7f20a020") +
         ";\n";
  s += "      glsettex(a,4,4);\n      made = 1;\n   }\n   cls(0);\n   clz(1e32);\n" + camera +
       "   setcol(256,256,256);\n   glsethei(16);\n   glbegin(GL_QUADS);\n"
       "   gltexcoord(0,0); glvertex(-2,-2,10);\n   gltexcoord(1,0); glvertex(2,-2,10);\n"
       "   gltexcoord(1,1); glvertex(2,2,10);\n   gltexcoord(0,1); glvertex(-2,2,10);\n"
       "   glend();\n}\n";
  return s;
}

// Seen head-on (the lines of sight through its corners included), every
// pixel over the quad (columns and rows 256..383 and 176..303) shows the
// relief, with colours between red and green where the surface blends.
TEST_F(FirstDraw, ReliefSeenHeadOnCoversItsPolygon) {
  run_script(relief_script(""));
  EXPECT_EQ(failing(256, 176, 384, 304, [](int r, int g, int b) { return !black(r, g, b); }), 0);
  int blends = failing(256, 176, 384, 304, [](int r, int g, int) { return !(r > 40 && g > 40); });
  EXPECT_GT(blends, 1000);
  EXPECT_EQ(failing(0, 60, 200, 480, black), 0);
}

// From the +x side (eye at 6, 0, 7 looking at the quad's centre) the cut
// wall along the u = 1 edge faces the eye: it is drawn whole, in the red of
// the edge columns (the texture wraps, so with bilinear filtering the
// surface at that edge lies between the last column and the first).
TEST_F(FirstDraw, ReliefWallTakesItsOwnEdgesColour) {
  run_script(relief_script("   setcam(6,0,7,-1.1071487,0);\n"));
  EXPECT_EQ(failing(275, 190, 355, 290, [](int r, int g, int b) { return r > 2 * g && r > 2 * b; }), 0);
}

// ---- a 3D script from the camera the program sets up ------------------------------------------

const char* const sphere_script = "(x,y,z,&r,&g,&b)\r\nr=128;g=128;b=128;\r\n0.5-(x*x+y*y+z*z)\r\n";

// The sphere seen from the reset graph camera (96 units out along +y, at
// the grid's scale of size / 64 cells per unit, looking at the centre,
// focal length half the width): a disc around the frame's centre whose
// radius follows from the sphere's radius of sqrt(0.5) world units (the
// grid of m cells spans -1..1) at that distance. Judged over the frame's
// lower part, below every code window: inside 0.85 of the radius every
// pixel is lit, between 1.15 and 1.5 of it none is.
struct disc_count { int inside, inside_lit, ring_lit; };
disc_count sphere_disc(const FirstUse& t, double shift_x = 0) {
  int m = app_settings.voxsiz;
  double rho = std::sqrt(0.5) * (m - 1) / 2, dist = 96.0 * m / 64;
  double R = (t.W / 2.0) * rho / std::sqrt(dist * dist - rho * rho);
  double cx = t.W / 2.0 + shift_x, cy = t.H / 2.0;
  disc_count c{0, 0, 0};
  for (int y = t.H / 2 + 40; y < t.H; y++)
    for (int x = 0; x < t.W; x++) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      bool lit = t.px(x, y) != 0;
      if (d < 0.85 * R) c.inside++, c.inside_lit += lit;
      else if (d > 1.15 * R && d < 1.5 * R) c.ring_lit += lit;
    }
  return c;
}

void expect_sphere_drawn(FirstUse& t, const char* when) {
  t.read_presented();
  disc_count c = sphere_disc(t);
  EXPECT_GT(c.inside, 1000) << when;
  EXPECT_EQ(c.inside_lit, c.inside) << when;
  EXPECT_EQ(c.ring_lit, 0) << when;
}

// A script named on the command line that cannot be loaded (no such file,
// nor with ".oc" appended) gives the default script and no message; the
// name still counts as given, so the default script runs with its code
// hidden, and F2 shows it.
TEST_F(FirstUse, AScriptNameThatCannotBeLoadedGivesTheDefaultScriptHidden) {
  start(nullptr, {"nosuch"});
  app_settings_t defaults;
  app_settings_defaults(&defaults, processor_count, cpu_feature_flags);
  EXPECT_EQ(std::string(active_window->text, active_window->length), defaults.initcode);
  EXPECT_EQ(plat_message_box_count(), 0);
  EXPECT_EQ(app_settings.showcode, 0);
  tap(SDL_SCANCODE_F2);
  pass();
  EXPECT_EQ(app_settings.showcode, 1);
}

// Named on the command line: the solid shows at once. Turned away with the
// camera keys, it comes back when the script is opened again (the first
// compile after a load resets the view).
TEST_F(FirstUse, A3DScriptDrawsAtStartAndAfterOpen) {
  std::string sphere = dir + "/sphere.oc";
  ASSERT_TRUE(qp_spit(sphere, sphere_script));
  start("", {sphere.c_str()});
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  until_drawn();
  expect_sphere_drawn(*this, "at start");
  // The code is hidden after the script's first compile, so the arrow keys
  // move the camera: to the right until it has gone half its distance.
  ASSERT_EQ(app_settings.showcode, 0);
  key(SDL_SCANCODE_RIGHT, true);
  for (int i = 0; i < 5000 && graph_camera_3d.pos[0] < 48; i++) pass();
  key(SDL_SCANCODE_RIGHT, false);
  frames(2);
  ASSERT_GE(graph_camera_3d.pos[0], 48);
  read_presented();
  EXPECT_EQ(sphere_disc(*this).inside_lit, 0) << "the solid moved out of the centre";
  const char* names[] = {sphere.c_str()};
  file_dialog_script(names, 1);
  file_open_dialog(0);
  until_drawn();
  expect_sphere_drawn(*this, "after File>Open");
}

// The default script first: File>Open of a 3D script shows its solid.
TEST_F(FirstUse, A3DScriptDrawsAfterOpeningIt) {
  std::string sphere = dir + "/sphere.oc";
  ASSERT_TRUE(qp_spit(sphere, sphere_script));
  start("");
  ASSERT_EQ(func_mode, MODE_XY);
  const char* names[] = {sphere.c_str()};
  file_dialog_script(names, 1);
  file_open_dialog(0);
  until_drawn();
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  expect_sphere_drawn(*this, "after File>Open");
}

// File>New, the script pasted into the new window: its solid shows.
TEST_F(FirstUse, A3DScriptDrawsAfterNew) {
  start("");
  int row = menu_find_row("_New");
  ASSERT_GE(row, 0);
  code_window* first = active_window;
  menu_table[row].handler(menu_table[row].value);
  ASSERT_NE(active_window, first);
  edit_paste(sphere_script);
  until_drawn();
  ASSERT_EQ(func_mode, MODE_XYZRGB);
  expect_sphere_drawn(*this, "after File>New");
}

// ---- the 2D view the program sets up ---------------------------------------------------------

// The reset 2D view spans x -4..4 across the display's width (640 here, not
// the 800 of the default settings), centred on y 0 with square pixels: at
// start-up and after View>Reset.
TEST_F(FirstUse, The2DViewFitsTheDisplaysWidth) {
  start("");
  ASSERT_EQ(func_mode, MODE_XY);
  auto expect_fitted = [](const char* when) {
    EXPECT_DOUBLE_EQ(graph_view_2d.x0, -4.0) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.dx, 8.0 / 640) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.y0, 3.0) << when;
    EXPECT_DOUBLE_EQ(graph_view_2d.dy, -8.0 / 640) << when;
  };
  expect_fitted("at start");
  graph_view_2d.x0 += 3, graph_view_2d.dx *= 2;
  int row = menu_find_row("_Reset Zoom&Position");
  ASSERT_GE(row, 0);
  menu_table[row].handler(menu_table[row].value);
  expect_fitted("after View>Reset");
}

// ---- pictures under each compiler --------------------------------------------------------------

// A 37 x 23 picture in which every pixel has its own colour, never black.
uint32_t many_colours(int x, int y) { return (uint32_t)(x * 6) << 16 | (uint32_t)(y * 11) << 8 | ((x * y * 3 + 17) & 255); }

// The picture as a 24-bit BMP: rows bottom up, each padded to 4 bytes.
std::string many_colours_bmp(int w, int h) {
  int row = (w * 3 + 3) & ~3;
  std::string b = "BM";
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back((char)(v >> (8 * i)));
  };
  le(54 + row * h, 4), le(0, 4), le(54, 4), le(40, 4), le(w, 4), le(h, 4), le(1, 2), le(24, 2);
  for (int i = 0; i < 6; i++) le(0, 4);
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) le(many_colours(x, y), 3);
    for (int p = w * 3; p < row; p++) b.push_back(0);
  }
  return b;
}

// A "()" program named on the command line draws pic() of the picture into
// tiles, each tile reading it at every pixel moved by whole multiples of its
// size, -2 to 3 widths across and -1 to 2 heights down (odd multiples land
// exactly on the half-way cases of the wrap), once at whole coordinates and
// once a quarter pixel on. Every tile must be the picture itself, under
// each compiler with its own rounding.
struct FirstUsePictures : FirstUse, ::testing::WithParamInterface<CompilerCase> {};

TEST_P(FirstUsePictures, ReadsEveryPixelAndTheWrapEdges) {
  const int w = 37, h = 23, X0 = 360, Y0 = 250;
  ASSERT_TRUE(qp_spit(dir + "/p.bmp", many_colours_bmp(w, h)));
  std::string program =
      "()\r\n{\r\n  cls(0);\r\n"
      "  for(f=0;f<2;f++)\r\n  for(j=0;j<4;j++)\r\n  for(k=0;k<6;k++)\r\n"
      "  for(y=0;y<23;y++)\r\n  for(x=0;x<37;x++)\r\n  {\r\n"
      "    setcol(pic(\"p.bmp\",x+(k-2)*37+f*0.25,y+(j-1)*23+f*0.25));\r\n"
      "    setpix(360+k*40+x,250+f*110+j*26+y);\r\n  }\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/pic.oc", program));
  std::string script = dir + "/pic.oc";
  start(GetParam().ini, {script.c_str()});
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  ASSERT_EQ(func_mode, MODE_PROGRAM);
  until_drawn();
  read_presented();
  int wrong = 0;
  for (int f = 0; f < 2; f++)
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 6; k++)
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            uint32_t got = px(X0 + k * 40 + x, Y0 + f * 110 + j * 26 + y), want = many_colours(x, y);
            if (got != want && wrong++ < 8)
              ADD_FAILURE() << "pic(" << x + (k - 2) * w + f * 0.25 << "," << y + (j - 1) * h + f * 0.25
                            << ") = 0x" << std::hex << got << ", the picture has 0x" << want << " at (" << std::dec
                            << x << "," << y << ")";
          }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Compilers, FirstUsePictures,
                         ::testing::Values(CompilerCase{"zemscript", "", 1}, CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });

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

// ---- memory over a long run ----------------------------------------------------------

static long heap_in_use(void) { return qp_heap_in_use(); }

// A "()" program that makes and removes a texture eight times a frame: the
// removed textures' pixels are freed as the frames go by, so the memory in
// use stays flat over 10,000 pairs (each leaked pair would be 16 KB).
TEST_F(FirstUse, TexturesMadeAndRemovedEveryFrameKeepMemoryFlat) {
  std::string script = "()\r\n{\r\n  static a[64*64];\r\n  for (i = 0; i < 8; i++)\r\n  {\r\n"
                       "    t = glsettex(a, 64, 64);\r\n    glremovetex(t);\r\n    glob[0] = glob[0] + 1;\r\n"
                       "  }\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/tex.oc", script));
  std::string tex = dir + "/tex.oc";
  start("showcode=0\r\n", {tex.c_str()});
  ASSERT_EQ(active_program.compiler, 1);
  for (int i = 0; i < 100000 && host_vars.glob[0] < 800; i++) pass();
  long before = heap_in_use();
  double pairs = host_vars.glob[0];
  for (int i = 0; i < 100000 && host_vars.glob[0] < pairs + 10000; i++) pass();
  ASSERT_GE(host_vars.glob[0], pairs + 10000);
  EXPECT_LT(heap_in_use(), before + 256 * 1024) << "grew by " << heap_in_use() - before;
}

// Opening and closing the x86 debug window as a user does, under each
// compiler, with the settings a user reported it with: View>Debug
// Window>x86 asm from the keyboard (Alt+V, D, Down, Enter; the window opens
// behind the script's), a click on the window brings it to the front, a
// click on its close box closes it, and the script window comes back and
// compiles again. The cycle keeps no memory, by the heap's own figures: the
// brk top, the arenas' system bytes and bytes in use (also as malloc_info
// counts them) and the compiler's heap; and by what the system maps: the
// address space and the resident pages of the program's own memory. A
// block that a cycle takes anew and never gets back (an allocator handing
// out fresh heap because the freed block's place was split up) shows in the
// brk top and the arena long before the resident pages; the emulator's
// memory is not counted (qp_mappings).
static long mapped_bytes(const std::vector<qp_mapping>& maps) {
  long total = 0;
  for (const qp_mapping& m : maps) total += (long)(m.end - m.start);
  return total;
}

// Over all arenas (mallinfo2 sums them); taken while the test itself holds
// the same blocks at both readings.
struct heap_figures {
  uintptr_t brk_top;
  size_t arena, in_use;
  long all_arenas;
  static heap_figures now() {
    struct mallinfo2 m = mallinfo2();
    return {(uintptr_t)sbrk(0), m.arena, m.uordblks, qp_heap_in_use()};
  }
};

struct DebugWindowMemory : FirstUse, ::testing::WithParamInterface<CompilerCase> {
  // The clicks move the system cursor: it goes back where it was, so that
  // no later test finds the pointer over its picture.
  int cursor_x = 0, cursor_y = 0;
  void SetUp() override {
    FirstUse::SetUp();
    plat_mouse_position(&cursor_x, &cursor_y);
  }
  void TearDown() override {
    plat_mouse_warp(cursor_x, cursor_y);
    FirstUse::TearDown();
  }
  // A left click at (x, y) of the frame: the pointer follows the system
  // cursor, the press and the release come in frames of their own.
  void click(int x, int y) {
    plat_mouse_warp(x, y);
    pass();
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pass();
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pass();
  }
  // Each key in a frame of its own, Alt held over the V.
  void open_x86_window_from_the_keyboard() {
    key(SDL_SCANCODE_LALT, true);
    pass();
    tap(SDL_SCANCODE_V);
    pass();
    key(SDL_SCANCODE_LALT, false);
    pass();
    for (SDL_Scancode sc : {SDL_SCANCODE_D, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN}) {
      tap(sc);
      pass();
    }
    ASSERT_EQ(menu_open, -1);
  }
  void open_and_close_x86_window(code_window* script) {
    open_x86_window_from_the_keyboard();
    code_window* w = script->next;
    ASSERT_EQ(w->kind, KIND_X86_ASM);
    // Its lower right corner lies beyond the script window.
    ASSERT_TRUE(w->x1 - 4 >= script->x1 || w->y1 - 4 >= script->y1);
    click(w->x1 - 4, w->y1 - 4);
    ASSERT_EQ(active_code_window, w);
    int cw, ch, b = code_window_border(w);
    ide_cell_size(&cw, &ch);
    click(w->x1 - b - ch / 2, w->y0 + b + ch / 2);
    ASSERT_EQ(active_code_window, script);
    ASSERT_EQ(code_window_count(), 1);
    until_drawn();
  }
};

TEST_P(DebugWindowMemory, OpenedAndClosedKeepMemoryFlat) {
  std::string prog = dir + "/s.oc";
  ASSERT_TRUE(qp_spit(prog, "(x,y)\r\nsin(x)*0.25"));
  std::string ini = std::string(GetParam().ini) + "playonmodify=1\r\nuseasio=0\r\npixxsiz=8\r\npixysiz=8\r\n";
  start(ini.c_str(), {prog.c_str()});
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  code_window* script = active_code_window;
  // A script named on the command line starts with its code hidden: F2
  // shows it.
  tap(SDL_SCANCODE_F2);
  pass();
  ASSERT_EQ(app_settings.showcode, 1);
  auto cycles = [&](int n) {
    for (int i = 0; i < n && !HasFatalFailure(); i++) open_and_close_x86_window(script);
  };
  cycles(10);
  ASSERT_FALSE(HasFatalFailure());
  // A day's session: whatever the program freed has been taken again by
  // the work in between, and the heap has no free place left but its top.
  // Small blocks fill every free place, until the next one has to come
  // from fresh heap; a cycle that hands a large block back and asks for it
  // again then grows the heap.
  std::vector<void*> session;
  session.reserve(1 << 18);
  for (void* top = sbrk(0); sbrk(0) == top && session.size() < session.capacity();) session.push_back(malloc(24));
  std::vector<qp_mapping> maps_before = qp_mappings();
  zems_heap_figures z0, z1;
  zems_heap_stats(&zems_main_context, &z0);
  heap_figures before = heap_figures::now();
  cycles(30);
  ASSERT_FALSE(HasFatalFailure());
  heap_figures after = heap_figures::now();
  zems_heap_stats(&zems_main_context, &z1);
  std::vector<qp_mapping> maps_after = qp_mappings();
  for (void* p : session) free(p);
  // A debug window's text buffer is 128 KB: the heap may not grow by one
  // (on a real display the freed one was taken at every cycle, 3.8 MB over
  // these); what is in use may not grow at all, but for the allocator's own
  // bookkeeping.
  EXPECT_LT(after.brk_top, before.brk_top + 128 * 1024) << "the brk top grew by " << after.brk_top - before.brk_top;
  EXPECT_LT(after.arena, before.arena + 128 * 1024) << "the arenas grew by " << after.arena - before.arena;
  EXPECT_LT(after.in_use, before.in_use + 16 * 1024) << "in use grew by " << after.in_use - before.in_use;
  EXPECT_LT(after.all_arenas, before.all_arenas + 64 * 1024) << "grew by " << after.all_arenas - before.all_arenas;
  EXPECT_EQ(z1.bytes, z0.bytes);
  EXPECT_LT(mapped_bytes(maps_after), mapped_bytes(maps_before) + 1024 * 1024)
      << "grew by " << mapped_bytes(maps_after) - mapped_bytes(maps_before);
  EXPECT_LT(qp_resident_bytes(maps_after), qp_resident_bytes(maps_before) + 128 * 1024)
      << "grew by " << qp_resident_bytes(maps_after) - qp_resident_bytes(maps_before) << "; the mappings that grew:\n"
      << qp_resident_growth(maps_before, maps_after);
}

INSTANTIATE_TEST_SUITE_P(Compilers, DebugWindowMemory,
                         ::testing::Values(CompilerCase{"zemscript", "", 1}, CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });

// ---- the delivered program ---------------------------------------------------------------

namespace {

// What the delivered program's visualizer shows below its two text lines
// (the top 32 rows): the lit (not black) pixels, their bounding box, and the
// share of lit pixels in a box given as fractions of a bounding box (u
// across, v down), its own or another picture's.
struct lit_picture {
  int W = 0, H = 0, count = 0;
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; x1 < x0: nothing lit
  std::vector<uint8_t> lit;
  static const int top = 32;
  lit_picture(const std::vector<uint32_t>& shown, int w, int h) : W(w), H(h), lit((size_t)w * h) {
    x0 = W, y0 = H;
    for (int y = top; y < H; y++)
      for (int x = 0; x < W; x++)
        if (shown[(size_t)y * W + x] & 0xFFFFFF) {
          lit[(size_t)y * W + x] = 1;
          count++;
          x0 = std::min(x0, x), x1 = std::max(x1, x);
          y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
  }
  double aspect() const { return x1 > x0 ? (double)(y1 - y0 + 1) / (x1 - x0 + 1) : 0; }
  double share(double u0, double v0, double u1, double v1, const lit_picture* frame = nullptr) const {
    const lit_picture& f = frame ? *frame : *this;
    if (f.x1 < f.x0) return 0;
    int bw = f.x1 - f.x0 + 1, bh = f.y1 - f.y0 + 1;
    int ax = f.x0 + (int)std::floor(u0 * bw), bx = f.x0 + (int)std::ceil(u1 * bw);
    int ay = f.y0 + (int)std::floor(v0 * bh), by = f.y0 + (int)std::ceil(v1 * bh);
    int n = 0, on = 0;
    for (int y = ay; y < by && y <= f.y1; y++)
      for (int x = ax; x < bx && x <= f.x1; x++) n++, on += lit[(size_t)y * W + x];
    return n ? (double)on / n : 0;
  }
};

struct box { double u0, v0, u1, v1; };
// A fractal by regions: boxes that hold no lit pixel, boxes that are well
// filled, and the bounding box's height over its width.
struct shape_rule {
  const char* name;
  std::vector<box> empty, filled;
  double min_share, aspect_lo, aspect_hi;
  bool holds(const lit_picture& p) const {
    bool ok = p.aspect() >= aspect_lo && p.aspect() <= aspect_hi;
    for (const box& b : empty) ok = ok && p.share(b.u0, b.v0, b.u1, b.v1) == 0;
    for (const box& b : filled) ok = ok && p.share(b.u0, b.v0, b.u1, b.v1) >= min_share;
    return ok;
  }
  void expect(const lit_picture& p) const {
    for (const box& b : filled)
      EXPECT_GE(p.share(b.u0, b.v0, b.u1, b.v1), min_share) << name << ", filled at " << b.u0 << "," << b.v0;
    for (const box& b : empty)
      EXPECT_EQ(p.share(b.u0, b.v0, b.u1, b.v1), 0.0) << name << ", empty at " << b.u0 << "," << b.v0;
    EXPECT_GE(p.aspect(), aspect_lo) << name;
    EXPECT_LE(p.aspect(), aspect_hi) << name;
  }
};

// The Barnsley fern: leaning right with its tip at the top, about twice as
// tall as it is wide; the corners beside the tip and beside the stem are
// empty.
const shape_rule fern = {"fern",
                         {{0, 0, 0.2, 0.25}, {0.9, 0.1, 1, 0.4}, {0, 0.9, 0.3, 1}, {0.8, 0.9, 1, 1}},
                         {{0.3, 0.35, 0.7, 0.75}},
                         0.15, 1.8, 2.35};
// The Sierpinski triangle: its three corners lit, the big hole in the middle
// and the two upper corners of its box empty.
const shape_rule sierpinski = {"Sierpinski triangle",
                               {{0.42, 0.55, 0.58, 0.7}, {0, 0, 0.3, 0.35}, {0.7, 0, 1, 0.35}},
                               {{0, 0.7, 0.3, 1}, {0.7, 0.7, 1, 1}, {0.4, 0, 0.6, 0.2}},
                               0.05, 0.9, 1.1};

struct Delivered : FirstUse, ::testing::WithParamInterface<CompilerCase> {
  // The delivered program file copied under another name and started as
  // the program starts (the default settings, or the QUIX compiler).
  void start_copy() {
    W = 800, H = 600;
    exe = dir + "/ifsdemo";
    ASSERT_TRUE(qp_spit(exe, test_read_text(QP_QUIXPLOT_BIN)));
    app_program_path_override = exe.c_str();
    start(GetParam().ini);
  }
  // Frames until the picture passes `done` (it accumulates frame by frame;
  // the limit is far beyond what any machine needs); the last picture.
  template <class F>
  lit_picture frames_until(F done) {
    for (int i = 0; i < 5000; i++) {
      pass();
      if (i % 5) continue;
      read_presented();
      if (done(lit_picture(shown, W, H))) break;
    }
    read_presented();
    return lit_picture(shown, W, H);
  }
};

// The copy runs its one script in run-only mode, with no code window: the
// fern first; the key 2 brings the Sierpinski triangle; holding Right raises
// the selected coefficient (a of the first map, which makes that map's copy
// wider), and the picture changes with it: the middle hole fills. Esc ends
// the program.
TEST_P(Delivered, ACopyUnderAnotherNameRunsTheVisualizer) {
  start_copy();
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  EXPECT_EQ(func_mode, MODE_PROGRAM);
  EXPECT_EQ(run_only, 1);
  EXPECT_EQ(app_settings.showcode, 0);
  // The window holds the script as loaded: CR LF is one CR.
  std::string script = test_read_text(QP_EXAMPLE_SCRIPT), want;
  for (size_t i = 0; i < script.size(); i++)
    if (script[i] != '\n' || i == 0 || script[i - 1] != '\r') want += script[i] == '\n' ? '\r' : script[i];
  EXPECT_EQ(std::string(active_window->text), want);

  lit_picture p = frames_until([](const lit_picture& q) { return fern.holds(q); });
  fern.expect(p);
  key(SDL_SCANCODE_2, true);
  p = frames_until([](const lit_picture& q) { return sierpinski.holds(q); });
  key(SDL_SCANCODE_2, false);
  sierpinski.expect(p);

  const box hole = sierpinski.empty[0];
  key(SDL_SCANCODE_RIGHT, true);
  lit_picture wider = frames_until([&](const lit_picture& q) { return q.share(hole.u0, hole.v0, hole.u1, hole.v1, &p) > 0; });
  key(SDL_SCANCODE_RIGHT, false);
  EXPECT_GT(wider.share(hole.u0, hole.v0, hole.u1, hole.v1, &p), 0.0);

  tap(SDL_SCANCODE_ESCAPE);
  frames(2);
  EXPECT_EQ(app_quitting, 1);
}

// /extract on a copy of the delivered program, answered Yes: the script is
// written under the copy's name with ".oc", byte for byte as data/ holds it,
// and start-up ends there.
TEST_F(FirstUse, ExtractWritesTheDeliveredScript) {
  exe = dir + "/ifsdemo";
  ASSERT_TRUE(qp_spit(exe, test_read_text(QP_QUIXPLOT_BIN)));
  app_program_path_override = exe.c_str();
  std::string work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(chdir(work.c_str()), 0);
  int yes[] = {PLAT_ID_YES};
  plat_message_box_script(yes, 1);
  char* argv[] = {(char*)"exe", (char*)"/extract", nullptr};
  EXPECT_EQ(app_init(2, argv), -1);
  // As in the program, a start-up that ended is followed by no shutdown.
  app_shutdown_done = 1;
  ASSERT_GE(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Extract files from EXE to current directory?");
  EXPECT_EQ(test_read_text(work + "/ifsdemo.oc"), test_read_text(QP_EXAMPLE_SCRIPT));
}

INSTANTIATE_TEST_SUITE_P(Compilers, Delivered,
                         ::testing::Values(CompilerCase{"zemscript", nullptr, 1},
                                           CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });

}  // namespace
