// Keys as a newcomer presses them in the running workbench, through real
// SDL events and the window procedure after a real start-up: Alt+F4 asks to
// exit without opening the menu bar, and keystrokes shorter than a frame
// keep the modifiers of their presses.
#include "tests/app/first_use.h"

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

}  // namespace
