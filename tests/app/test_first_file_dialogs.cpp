// The file dialogs after a real start-up: the names the capture and save
// dialogs propose for a script named on the command line, a path typed over
// the proposal, and File>Open drawn over the picture the menu left: its
// panel, its type line and its highlight, and after it the picture again.
#include "tests/app/first_use.h"
#include "tests/dialog_picture.h"

namespace {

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
  {
    qp_dialog_picture seen(W, H);
    file_open_dialog(0);
    ASSERT_EQ(seen.last.size(), (size_t)W * H);
    shown = seen.last;
  }
  int differ = 0;
  for (int y = 0; y < 12; y++)
    for (int x = 0; x < 200; x++) differ += px(x, y) != (before[(size_t)y * W + x] & 0xFFFFFF);
  EXPECT_EQ(differ, 0);
  // The panel: the box colour's extent; the type line's grey text lies in it.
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
  // Closed, the dialog leaves the picture it opened on.
  read_presented();
  int panel_left = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) panel_left += px(x, y) == 0xE0D8D0;
  EXPECT_EQ(panel_left, 0);
}

}  // namespace
