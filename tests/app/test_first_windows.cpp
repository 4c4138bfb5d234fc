// Code windows as F12 screenshots show them (read back with the picture
// library) after a real start-up: the brief help's last line, whole on the
// default display and scrolled into view on a small one, and a window's
// title row with its "FIT" label and collapse button.
#include "tests/app/first_use.h"

namespace {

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
    ASSERT_NO_FATAL_FAILURE(qp_sdl_push_wheel(-1));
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

// A press and its release that a frame reads together (a tap: automation
// tools, a quick click on a loaded machine) still click a window's own
// buttons: the collapse button, then the tab's restore button. The script
// sees the tap too: the left button held in the frame that read it, then
// released.
TEST_F(FirstUse, ATapOnAWindowsButtonsClicksThem) {
  start("");
  // The system cursor goes back where it was: no later test finds the
  // pointer over its picture.
  int cursor_x = 0, cursor_y = 0;
  plat_mouse_position(&cursor_x, &cursor_y);
  code_window* w = active_window;
  int ch = text_font.cell_h[app_settings.curfont], b = code_window_border(w);
  auto tap_at = [&](int x, int y) {
    plat_mouse_warp(x, y);
    pass();
    qp_sdl_push_button(SDL_BUTTON_LEFT, true);
    qp_sdl_push_button(SDL_BUTTON_LEFT, false);
    pass();
    EXPECT_EQ(host_vars.bstatus, 1);
    for (int i = 0; i < 100 && host_vars.bstatus != 0; i++) pass();
    EXPECT_EQ(host_vars.bstatus, 0);
  };
  tap_at(w->x1 - b - 2 * ch + 3, w->y0 + b + 2);
  ASSERT_EQ(w->frame_state, 0) << "the tap on the collapse button was lost";
  tap_at(w->tab_x1 - ch - 3, w->tab_y0 + 3);
  EXPECT_EQ(w->frame_state, 1) << "the tap on the restore button was lost";
  plat_mouse_warp(cursor_x, cursor_y);
}

}  // namespace
