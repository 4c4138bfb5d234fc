// The option handlers chosen through the menu by real key events: their
// settings in app_settings, their marks, the compile request and the
// frame-statistics reset; and the marks start-up sets from the settings.
#include "menu_fixture.h"

namespace {

// Every choose() clears the request flags and the reset counter before the row runs, so
// requested() and stats_resets afterwards speak of the last chosen row alone. A test that also
// calls handlers directly must read them before the next choose().
struct Options : Menu {
  // Opens the menu at the row and presses Enter.
  void choose(int r) {
    // ASSERT leaves choose() only, not the calling test. A negative r must not go on to be stored
    // in menu_open, where -1 means a closed menu.
    ASSERT_GE(r, 0);
    press(SDL_SCANCODE_ESCAPE);
    ASSERT_EQ(menu_open, 0);
    // Setting menu_open directly spares walking there with the arrow keys. The Esc before it is
    // needed because Enter runs a row only while the menu is open.
    menu_open = r;
    win()->flags = 0;
    stats_resets = 0;
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(menu_open, -1);
  }
  // Reads the front window's flags, so it has to be asked before another window is brought to the
  // front.
  bool requested() { return (win()->flags & CODE_WINDOW_COMPILE_REQUEST) != 0; }
  bool checked(const char *label) { return menu_row_checked(row(label)) != 0; }
  // The rows of r's group that carry "*".
  int marked_in_group(int r) {
    // A group is the set of rows sharing one handler, wherever they stand in the table. A count of
    // 1 together with menu_row_checked(r) proves that r is marked and its siblings are not.
    int n = 0;
    for (int i = 0; i < MENU_TABLE_ROWS; i++)
      if (menu_table[i].handler == menu_table[r].handler && menu_row_checked(i)) n++;
    return n;
  }
};

TEST_F(Options, MarksAfterStartUp) {
  // The compiler marked at start-up depends on the processor: Zemscript with SSE2, QUIX without,
  // so the table below takes its expectation from the flag.
  bool sse2 = (cpu_feature_flags & PLAT_CPU_SSE2) != 0;
  struct { const char *label; bool on; } marks[] = {
      {"Show _Code", true},         {"Show _Grid", true},          {"Show C_lock", false},
      {"_Off", true},               {"_Colored", false},           {"_4: 8x12", true},
      {"_0: 4x6", false},           {"Off-white", true},           {"White\t", false},
      {"Off-black", false},         {"Transparent", false},        {"_Transparent Background", false},
      {"Compile on Ctrl+Enter", false}, {"Orv's _QUIX", !sse2},    {"Tarnic's _Zemscript", sse2},
      {"Enable Optimi_zations", true},  {"Enable _Piano", false},  {"Play on _Modify", false},
      {"_Nearest", false},          {"_Bilinear", true},           {"_4 coef's", true},
      {"_1 coef.", false},          {"_1: 2x1", true},             {"_0: 1x1", false},
      {"Enable voxel _lighting", true}, {"_3: 128^3", true},       {"_1:  64^3", false},
      {"Enable _MultiThread", true},
  };
  for (auto &m : marks) EXPECT_EQ(checked(m.label), m.on) << m.label;
  // The background group's "Off-black" (the foreground's has the same label).
  int bg_offblack = menu_find_command(menu_set_background_colour, 0x404040);
  // Looked up by handler and value because the label alone finds the foreground row. Lying after
  // the "_Background color" title confirms that the right one was found.
  ASSERT_GT(bg_offblack, row("_Background color"));
  EXPECT_TRUE(menu_row_checked(bg_offblack));
}

// The field is a pointer into app_settings, so the test reads the live setting before and after
// the handler has run.
struct toggle_case {
  const char *label;
  int32_t *field;
  int compile;  // 0 never, 1 always, 2 when it ends 0, 3 when it ends 1
  bool stats;
};

TEST_F(Options, TogglesStoreMarkAndRequest) {
  toggle_case cases[] = {
      {"Show _Code", &app_settings.showcode, 0, true},
      {"Show _Grid", &app_settings.showgrid, 0, true},
      {"Show C_lock", &app_settings.showcc, 0, true},
      {"Compile on Ctrl+Enter", &app_settings.compctrlent, 2, false},
      {"Enable Optimi_zations", &app_settings.enableopts, 1, false},
      {"Play on _Modify", &app_settings.playonmodify, 0, false},
      {"Enable voxel _lighting", &app_settings.usevoxlight, 3, false},
  };
  for (auto &c : cases) {
    // Two rounds see both results of a toggle and leave the setting as it was found.
    for (int round = 0; round < 2; round++) {
      int before = *c.field;
      choose(row(c.label));
      EXPECT_EQ(*c.field, !before) << c.label;
      EXPECT_EQ(checked(c.label), *c.field != 0) << c.label;
      // "Compile on Ctrl+Enter" (2) starts at 0: round 0 ends at 1 and asks for nothing, round 1
      // ends at 0 and asks for a compile. Voxel lighting (3) starts at 1, so its round 0 ends at 0
      // without a request and round 1 ends at 1 with one.
      bool want = c.compile == 1 || (c.compile == 2 && *c.field == 0) || (c.compile == 3 && *c.field == 1);
      EXPECT_EQ(requested(), want) << c.label << " round " << round;
      EXPECT_EQ(stats_resets > 0, c.stats) << c.label;
    }
  }
  // 0 and 1 set, larger values only re-mark.
  menu_toggle_show_grid(0);
  EXPECT_EQ(app_settings.showgrid, 0);
  // The grid is off here, so a handler that took 5 for "on" would show up in the next check.
  menu_toggle_show_grid(5);
  EXPECT_EQ(app_settings.showgrid, 0);
  menu_toggle_show_grid(1);
  EXPECT_EQ(app_settings.showgrid, 1);
  EXPECT_TRUE(checked("Show _Grid"));
}

// The expected value is what the handler stores, which need not be the digit in the label: "_0:
// 32^3" stores 32 and "_Nearest" stores 1.
struct group_case {
  const char *label;
  int32_t *field;
  int32_t expect;
  bool compile;
};

TEST_F(Options, GroupsStoreAndMarkExactlyOneRow) {
  group_case cases[] = {
      {"_0: 4x6", &app_settings.curfont, 0, false},
      {"_9: 12x16", &app_settings.curfont, 9, false},
      {"_6: 8x14", &app_settings.curfont, 6, false},
      {"_Colored", &app_settings.stereomode, 1, false},
      {"_Nvidia 3DVision", &app_settings.stereomode, 3, false},
      {"_Off", &app_settings.stereomode, 0, false},
      {"Orv's _QUIX", &app_settings.compiler, 0, true},
      {"_Nearest", &app_settings.picinterp, 1, false},
      {"_Bilinear", &app_settings.picinterp, 2, false},
      {"_1 coef.", &app_settings.usenumcoefs, 1, true},
      {"_2 coef's", &app_settings.usenumcoefs, 2, true},
      {"_4 coef's", &app_settings.usenumcoefs, 4, true},
      {"_0:  32^3", &app_settings.voxsiz, 32, true},
      {"_5: 256^3", &app_settings.voxsiz, 256, true},
      {"_2:  96^3", &app_settings.voxsiz, 96, true},
  };
  for (auto &c : cases) {
    int r = row(c.label);
    choose(r);
    EXPECT_EQ(*c.field, c.expect) << c.label;
    EXPECT_TRUE(menu_row_checked(r)) << c.label;
    EXPECT_EQ(marked_in_group(r), 1) << c.label;
    EXPECT_EQ(requested(), c.compile) << c.label;
  }
  // The font rows also switch the font the text is drawn with.
  choose(row("_8: 9x16"));
  EXPECT_EQ(text_font.font_index, 8);
  // Puts back the 8x12 font that start-up selects.
  choose(row("_4: 8x12"));
  // The colours, including the transparent background.
  choose(row("Dark Blue\t"));
  EXPECT_EQ(app_settings.curfontfcol, 0x0000AA);
  EXPECT_EQ(marked_in_group(row("Dark Blue\t")), 1);
  int bg_transparent = row("Transparent");
  choose(bg_transparent);
  // Transparent is stored as -1, a value outside the 24-bit colours, so the field has to stay
  // signed.
  EXPECT_EQ(app_settings.curfontbcol, -1);
  EXPECT_TRUE(menu_row_checked(bg_transparent));
  EXPECT_EQ(marked_in_group(bg_transparent), 1);
}

TEST_F(Options, PixelSizesAndTheirClamps) {
  struct { const char *label; int x, y; } sizes[] = {
      {"_0: 1x1", 1, 1}, {"_1: 2x1", 2, 1}, {"_2: 2x2", 2, 2}, {"_3: 4x2", 4, 2},
      {"_4: 4x4", 4, 4}, {"_5: 8x4", 8, 4}, {"_6: 8x8", 8, 8},
  };
  for (auto &s : sizes) {
    int r = row(s.label);
    choose(r);
    EXPECT_EQ(app_settings.pixxsiz, s.x) << s.label;
    EXPECT_EQ(app_settings.pixysiz, s.y) << s.label;
    EXPECT_TRUE(requested());
    EXPECT_EQ(marked_in_group(r), 1);
  }
  // The width is in the bits above the low 16 and the height in the low 16, each held to at least
  // 1 and the height to at most 64. 0x1FFFF is width 1 and height 0xFFFF, cut to 64. 0x38000 has
  // height 0x8000, which must count as 32768 and give 64; read as a signed 16-bit number it would
  // be negative and end at 1.
  struct { int value, x, y; } clamps[] = {
      {0x0000, 1, 1}, {0x1FFFF, 1, 64}, {0x400001, 64, 1}, {0x30000 | 0xFFFF, 3, 64}, {0x30000 | 0x8000, 3, 64}, {0x30001, 3, 1}, {0x3003F, 3, 63}, {0x30040, 3, 64}, {0x20000 | 70, 2, 64},
  };
  for (auto &c : clamps) {
    menu_set_pixel_size(c.value);
    EXPECT_EQ(app_settings.pixxsiz, c.x) << std::hex << c.value;
    EXPECT_EQ(app_settings.pixysiz, c.y) << std::hex << c.value;
  }
}

TEST_F(Options, WhiteLineCodeIsRefusedWithABeep) {
  // The counter may already stand above zero, so the test compares the difference.
  int beeps = plat_beep_count();
  choose(row("_White line code"));
  EXPECT_EQ(plat_beep_count(), beeps + 1);
  EXPECT_EQ(app_settings.stereomode, 0);
  EXPECT_TRUE(checked("_Off"));
  // Stepping: 0 -> 1 -> (2 refused) ...; 3 wraps to 0.
  menu_set_stereo_mode(3);
  // The argument -1 steps to the next mode; from 3 that wraps to 0.
  menu_set_stereo_mode(-1);
  EXPECT_EQ(app_settings.stereomode, 0);
  menu_set_stereo_mode(7);
  EXPECT_EQ(app_settings.stereomode, 0);
  EXPECT_TRUE(checked("_Off"));
}

TEST_F(Options, TransparentBackgroundTogglesBetweenZeroAndMinusOne) {
  choose(row("_Transparent Background"));
  // "On" is -1 here and not 1, so code that reads this setting must not compare it with 1.
  EXPECT_EQ(app_settings.fonttrans, -1);
  EXPECT_TRUE(checked("_Transparent Background"));
  choose(row("_Transparent Background"));
  EXPECT_EQ(app_settings.fonttrans, 0);
  EXPECT_FALSE(checked("_Transparent Background"));
  menu_toggle_transparent_background(3);  // only re-marks
  EXPECT_EQ(app_settings.fonttrans, 0);
}

TEST_F(Options, MultiThreadCyclesOverTheProcessors) {
  app_settings.usenumcpu = 4;
  // The list assumes four processors: starting at 4, the first step wraps to 1, then the count
  // climbs back to 4 and wraps again. Ending on 1 also sets up the downward step after the loop.
  int expect[] = {1, 2, 3, 4, 1};
  for (int e : expect) {
    choose(row("Enable _MultiThread"));
    EXPECT_EQ(app_settings.usenumcpu, e);
    // The mark means two or more threads, so it goes off at 1 although the setting is never 0.
    EXPECT_EQ(checked("Enable _MultiThread"), e >= 2);
    EXPECT_TRUE(requested());
  }
  menu_cycle_thread_count(-1);  // counting down from 1 wraps to the count
  EXPECT_EQ(app_settings.usenumcpu, 4);
  // With one processor the cycle has nowhere to go: the count stays 1, and as nothing changed no
  // compile is requested.
  processor_count = 1;
  app_settings.usenumcpu = 1;
  choose(row("Enable _MultiThread"));
  EXPECT_EQ(app_settings.usenumcpu, 1);
  EXPECT_FALSE(requested());
}

TEST_F(Options, ZemscriptNeedsSse2) {
  uint32_t flags = cpu_feature_flags;
  plat_cpu_override(flags & ~(uint32_t)PLAT_CPU_SSE2);
  // Start-up picks Zemscript on a machine with SSE2. Beginning from QUIX lets the checks below
  // tell a refusal from a setting that was already 1.
  menu_select_compiler(0);
  int boxes[] = {PLAT_ID_OK};
  plat_message_box_script(boxes, 1);
  choose(row("Tarnic's _Zemscript"));
  // The real flags come back before the first ASSERT, which could leave the test early and keep
  // the override in force.
  plat_cpu_override(flags);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Sorry, your computer is too old & crappy for Tarnic's SSE2 compiler.");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(app_settings.compiler, 0);
  EXPECT_TRUE(checked("Orv's _QUIX"));
  EXPECT_FALSE(checked("Tarnic's _Zemscript"));
  EXPECT_FALSE(requested());
  if (flags & PLAT_CPU_SSE2) {
    choose(row("Tarnic's _Zemscript"));
    EXPECT_EQ(app_settings.compiler, 1);
    EXPECT_TRUE(checked("Tarnic's _Zemscript"));
    EXPECT_TRUE(requested());
  }
}

// The host hooks below are lambdas without captures, so they hand their results to the tests
// through these statics. They outlive a test, which is why the event list is cleared first.
static std::vector<uint32_t> midi_events;
static std::string wav_loaded;
static char slot0_name[64];

TEST_F(Options, PianoAndPlayOnModifyPostAllNotesOff) {
  midi_events.clear();
  menu_host.post_midi_event = [](uint32_t e) { midi_events.push_back(e); };
  choose(row("Enable _Piano"));
  EXPECT_EQ(menu_host.piano_enabled, 1);
  EXPECT_TRUE(checked("Enable _Piano"));
  EXPECT_TRUE(midi_events.empty());  // play-on-modify is off
  choose(row("Enable _Piano"));
  EXPECT_EQ(menu_host.piano_enabled, 0);
  choose(row("Play on _Modify"));
  EXPECT_EQ(app_settings.playonmodify, 1);
  choose(row("Enable _Piano"));
  // ASSERT, because the next line indexes the vector. The single event also shows that switching
  // play-on-modify on with the piano off posted nothing.
  ASSERT_EQ(midi_events.size(), 1u);
  EXPECT_EQ(midi_events[0], 0x80u);
  choose(row("Play on _Modify"));  // toggled off from the menu
  EXPECT_EQ(app_settings.playonmodify, 0);
  EXPECT_EQ(midi_events.size(), 2u);
  // Turning the piano on drops the latches of the keys that were down.
  key_states.latch[0x1E] = 3;
  menu_toggle_piano(0);
  EXPECT_EQ(key_states.latch[0x1E], 0);
}

TEST_F(Options, WavInterpolationReloadsSoundZero) {
  // The name carries a suffix from the "(" on. The loader must get "drum.wav" without it, while
  // the slot's own buffer, which the hook hands out writable, must still read "drum.wav(4"
  // afterwards.
  snprintf(slot0_name, sizeof slot0_name, "drum.wav(4");
  menu_host.sound_slot0_name = [] { return slot0_name; };
  menu_host.snd_load_wav = [](int slot, const char *name) {
    wav_loaded = std::to_string(slot) + ":" + name;
    return 1;
  };
  choose(row("_2 coef's"));
  EXPECT_EQ(wav_loaded, "0:drum.wav");
  EXPECT_STREQ(slot0_name, "drum.wav(4");
  EXPECT_EQ(app_settings.usenumcoefs, 2);
  EXPECT_TRUE(requested());
  EXPECT_GT(stats_resets, 0);
}

// The filter starts at -5, which neither row passes, so the checks for 0 and 1 fail if the hook is
// not called.
static int view_resets, filter_value = -5;

TEST_F(Options, ResetViewAndPictureFilter) {
  view_resets = 0;
  menu_host.graph_view_reset = [] { view_resets++; };
  menu_host.set_picture_filter = [](int b) { filter_value = b; };
  // The camera is moved and turned first so that the reset has something to undo: position back to
  // the origin, right back to the x axis.
  script_camera.pos = {5, 6, 7};
  script_camera.right = {0, 1, 0};
  choose(row("_Reset Zoom"));
  EXPECT_EQ(view_resets, 1);
  EXPECT_EQ(script_camera.pos.x, 0.0);
  EXPECT_EQ(script_camera.pos.z, 0.0);
  EXPECT_EQ(script_camera.right.x, 1.0);
  EXPECT_EQ(script_camera.right.y, 0.0);
  EXPECT_EQ(script_camera.forward.z, 1.0);
  EXPECT_GT(stats_resets, 0);
  choose(row("_Nearest"));
  // The hook gets 0 for nearest and 1 for bilinear, one less than the 1 and 2 kept in picinterp.
  EXPECT_EQ(filter_value, 0);
  EXPECT_GT(stats_resets, 0);
  choose(row("_Bilinear"));
  EXPECT_EQ(filter_value, 1);
}

TEST_F(Options, ScreenCaptureSetsTheRequest) {
  screenshot_requested = 0;
  choose(row("Screen capture"));
  EXPECT_EQ(screenshot_requested, 1);
}

}  // namespace

namespace {

// Rows whose subsystem is not in this build say so; with the subsystem's
// entry point installed they call it with the row's value.
TEST_F(Options, LaterSubsystemRowsSayTheyAreMissingOrCallTheirEntry) {
  // One answer for each of the two boxes; their texts are then read back in the order in which the
  // rows were chosen.
  int ok[] = {PLAT_ID_OK, PLAT_ID_OK};
  plat_message_box_script(ok, 2);
  // Mode 5 is not among the modes that can be saved as WAV, so the row answers with the box that
  // lists them.
  builtin_host.func_mode = 5;
  choose(row("Capture to WAV"));
  choose(row("_Host.."));
  ASSERT_EQ(plat_message_box_count(), 2);
  EXPECT_STREQ(plat_message_box_text(0), "Save WAV: only available in (x), (x,t,te) and (a[16]) modes");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_STREQ(plat_message_box_text(1), "Hosting a network game is not available in this build.");
  // The debug rows open their window behind the active one.
  int windows = code_window_count();
  choose(row("x86 asm"));
  EXPECT_EQ(code_window_count(), windows + 1);
  // The active window stays in front and the new one is linked directly after it.
  EXPECT_EQ(active_code_window->next->kind, KIND_X86_ASM);
  // Disconnect while not connected does nothing.
  plat_message_box_script(nullptr, 0);
  choose(row("_Disconnect"));
  EXPECT_EQ(plat_message_box_count(), 0);
}
}  // namespace
