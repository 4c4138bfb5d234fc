// The Zemscript compiler in the program: chosen from the compiler menu, the
// recompile step compiles with it, every mode runs through the real frame
// and graph pool, the header callback sets the mode, the string callback
// fills the used-file registry and loads the media literals into their
// slots, an endless loop is stopped in every mode, the
// debug windows and the selection value use its services, and the main
// thread's floating-point state survives every compile.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_local.h"
#include "ide/ide.h"
#include "tests/app/frame_fixture.h"
#include "tests/app/media_fixture.h"
#include "voxel/voxel.h"
#include "zems/zems.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

uint32_t mxcsr_now() {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}

struct Zems : FrameTest {
  void SetUp() override {
    FrameTest::SetUp();
    menu_select_compiler(1);  // Options > Select compiler > Tarnic's Zemscript
    view(0, 1, 0, 1);
  }
  void TearDown() override {
    FrameTest::TearDown();
    menu_select_compiler(0);
  }
  // Compiles through the frame; the entry must be there.
  void run(const std::string& s) {
    set_script(s);
    frame_done();
    ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
    ASSERT_EQ(active_program.compiler, 1) << s;
  }
};

}  // namespace

TEST_F(Zems, CompilerMenuSwitchesTheCompiler) {
  ASSERT_EQ(app_settings.compiler, 1);
  run("(x,y) (x+y*4)/256");
  EXPECT_EQ(script_control_word, 0x163F);
  EXPECT_EQ(active_program.zems_program, &zems_main_program);
  EXPECT_EQ(px(5, 6), palette_of(29 / 256.0));
  // Back to QUIX from the menu: the next compile is QUIX's, same picture.
  menu_select_compiler(0);
  set_script("(x,y) (x+y*4)/256");
  frame_done();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  EXPECT_EQ(active_program.compiler, 0);
  EXPECT_EQ(script_control_word, 0x123F);
  EXPECT_EQ(active_program.zems_program, nullptr);
  EXPECT_EQ(px(5, 6), palette_of(29 / 256.0));
  // A construct only Zemscript has: QUIX refuses it, Zemscript runs it.
  const char* own = "struct v2 { double a, b; };\n(x,y) { static v2 p; p.a = x; p.b = y; return (p.a + p.b*4)/256; }";
  set_script(own);
  frame();
  EXPECT_EQ(active_program.entry, nullptr);
  menu_select_compiler(1);
  run(own);
  EXPECT_EQ(px(7, 3), palette_of(19 / 256.0));
}

TEST_F(Zems, OneDimensionalModesFillTheSamples) {
  struct { const char* script; int mode; double (*want)(double x); } cases[] = {
      {"(x) x*2+1", MODE_X, [](double x) { return x * 2 + 1; }},
      {"(x,t) x*3 + t*0", MODE_XT, [](double x) { return x * 3; }},
      {"(x,t,te) { if (te > 1e31) return x - 1; return 0; }", MODE_XTTE, [](double x) { return x - 1; }},
  };
  for (auto& c : cases) {
    for (double& s : graph_samples_1d) s = -12345;
    run(c.script);
    EXPECT_EQ(func_mode, c.mode) << c.script;
    for (int i : {0, 1, 17, W - 1}) EXPECT_EQ(graph_samples_1d[i], c.want(i)) << c.script << " column " << i;
  }
  // (a[16]): the block carries on from column to column.
  for (double& s : graph_samples_1d) s = -12345;
  run("(a[16]) { a[8] = a[8] + 1; return a[8] + a[6]; }");
  EXPECT_EQ(func_mode, MODE_A16);
  for (int i : {0, 5, W - 1}) EXPECT_EQ(graph_samples_1d[i], 60 + i + 1) << i;
}

TEST_F(Zems, ProgramModeDrawsWithBuiltinsAndHandsOverFrames) {
  run("() { while (1) { cls(0x102030); setcol(0xFF8000); moveto(3, 4); lineto(20, 4); glob[0] = glob[0] + 1; refresh(); } }");
  EXPECT_EQ(func_mode, MODE_PROGRAM);
  frame();
  frame();
  EXPECT_EQ(px(10, 4), 0xFF8000u);
  EXPECT_EQ(px(10, 20), 0x102030u);
  EXPECT_GE(host_vars.glob[0], 2.0);
  EXPECT_GE(graph_pool.frame_count, 2);
  // Host variables and arrays of the table, by reference too.
  run("() { static mx, my; xres; keystatus[3] = 2; readmouse(mx, my); setcol(0x00FF00); setpix(2, 2); glob[1] = keystatus[3] + (xres > 0); refresh(); }");
  frame();
  EXPECT_EQ(host_vars.glob[1], 3.0);
  EXPECT_EQ(px(2, 2), 0x00FF00u);
}

TEST_F(Zems, ColourModesGiveEveryColumnItsOwnChannels) {
  // Channels the script leaves alone are 0 on every column under the
  // Zemscript SSE2 forms; the x87 forms keep one triple for the row.
  mode_row_select_forced(1);
  run("(x,y,&r,&g,&b) { if (x == 2) g = 200; r = x*4; return 0; }");
  EXPECT_EQ(px(2, 1), (8u << 16) | (200u << 8));
  EXPECT_EQ(px(3, 1), 12u << 16);
  run("(x,y,t,&r,&g,&b) { if (x == 2) g = 200; r = x*4 + t*0; return 0; }");
  EXPECT_EQ(px(3, 1), 12u << 16);
  // Zemscript threads round down in their x87 conversions.
  mode_row_select_forced(0);
  run("(x,y) 101.5/256 + x*0");
  EXPECT_EQ(px(4, 4), test_palette(101));
  mode_row_select_forced(1);
  run("(x,y) 101.5/256 + x*0");
  EXPECT_EQ(px(4, 4), test_palette(102));
}

TEST_F(Zems, VoxelModesComputeTheirSolids) {
  app_settings.voxsiz = app_settings.voysiz = app_settings.vozsiz = 12;
  for (int sse2 : {0, 1}) {
    mode_row_select_forced(sse2);  // Zemscript takes the x87 slices either way
    run("(x,y,z,&r,&g,&b) { r = 200; g = 100; b = 50; return 0.5 - (x*x + y*y + z*z); }");
    EXPECT_EQ(func_mode, MODE_XYZRGB);
    EXPECT_EQ(mode_row_fn[MODE_XYZRGB], (row_fn)row_3d_xyzrgb);
    const voxel_grid_t& g = voxel_grid;
    int wrong = 0, solids = 0;
    for (int x = 1; x <= g.vx; x++)
      for (int y = 1; y <= g.vy; y++)
        for (int z = 1; z <= g.vz; z++) {
          double p[3];
          voxel_cell_position(x, y, z, p);
          double f = 0.5 - (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
          bool solid = (g.solid_bits[((size_t)x * (g.vy + 2) + y) * g.words + (z >> 5)] >> (z & 31)) & 1;
          solids += solid;
          if (std::fabs(f) > 1e-9) wrong += solid != (f > 0);
        }
    EXPECT_GT(solids, 20);
    EXPECT_EQ(wrong, 0);
  }
  run("(x,y,z,t,&r,&g,&b) { r = x; return 0.5 - (x*x + y*y + z*z) + t*0; }");
  EXPECT_EQ(func_mode, MODE_XYZTRGB);
}

TEST_F(Zems, HeaderCallbackChoosesTheMode) {
  struct { const char* script; int mode; const char* error; } cases[] = {
      {"(x,y) x*y", MODE_XY, nullptr},
      {"(X,Y) x*y", MODE_XY, nullptr},
      {"(x,  y) x*y", MODE_XY, nullptr},
      {"(x,y,t,&r,&g,&b) { r = x; return t; }", MODE_XYTRGB, nullptr},
      {"() { return 1; }", MODE_PROGRAM, nullptr},
      {"", MODE_PROGRAM, nullptr},
      {"(u,v) u*v", MODE_PROGRAM, "ERROR: bad function mode"},
      {"(x,y,z) x", MODE_PROGRAM, "ERROR: bad function mode"},
      // A named function after the unnamed one; the unnamed one is the entry.
      {"(x,y) { return f(x)/256; }\nf(x) { return x*2; }", MODE_XY, nullptr},
  };
  for (auto& c : cases) {
    func_mode = MODE_XT;
    set_script(c.script);
    frame();
    EXPECT_EQ(func_mode, c.mode) << c.script;
    if (c.error) {
      EXPECT_EQ(active_program.entry, nullptr) << c.script;
      EXPECT_STREQ(compile_error_text, c.error) << c.script;
      EXPECT_EQ(FrameWindow::title, c.error);
      EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
    } else {
      EXPECT_NE(active_program.entry, nullptr) << c.script << ": " << compile_error_text;
    }
  }
  frame_done();
  EXPECT_EQ(px(10, 0), palette_of(20 / 256.0));
}

TEST_F(Zems, AnEarlierDeclinedUnnamedFunctionIsNotTheEntry) {
  // The first unnamed function has no mode's parameters and is declined;
  // the picture is the accepted one's, and so is the x86 listing's start.
  run("(u,v) { return 0.9; }\n(x,y) { return (x+y*4)/256; }");
  EXPECT_EQ(func_mode, MODE_XY);
  EXPECT_EQ(zems_entry_index, 1);
  EXPECT_EQ(px(6, 2), palette_of(14 / 256.0));
  EXPECT_EQ(active_program.code, zems_main_program.entry[0]);
}

TEST_F(Zems, CompileErrorsNameTheirLine) {
  set_script("(x,y)\r{\r\r  return q;\r}");
  frame();
  EXPECT_EQ(active_program.entry, nullptr);
  EXPECT_STREQ(compile_error_text, "ERROR (4): Undefined: 'q'");
  EXPECT_EQ(FrameWindow::title, compile_error_text);
  EXPECT_EQ(FrameWindow::title_colour, 0xF04040u);
  EXPECT_EQ(compile_error_range[0], 9);
  EXPECT_EQ(compile_error_range[1], 20);
  EXPECT_EQ(func_mode, MODE_PROGRAM);
  // An error on an empty line marks one character at its start.
  set_script("(x,y)\r{\r\r}\r#if\r");
  frame();
  ASSERT_EQ(active_program.entry, nullptr);
  int line = 0;
  ASSERT_EQ(sscanf(compile_error_text, "ERROR (%d)", &line), 1) << compile_error_text;
  const std::string& t = FrameWindow::text;
  int start = 0;
  for (int k = 1; k < line; k++) start = (int)t.find('\r', start) + 1;
  EXPECT_EQ(compile_error_range[0], start);
  EXPECT_GE(compile_error_range[1], start + 1);
  // The next good compile runs again.
  run("(x,y) (x+y*4)/256");
  EXPECT_EQ(px(1, 1), palette_of(5 / 256.0));
}

TEST_F(Zems, FloatingPointStateOfTheMainThreadSurvivesEveryCompile) {
  uint16_t cw = plat_x87_get_cw();
  uint32_t mx = mxcsr_now();
  for (const char* s : {"(x,y) x+y", "(x,y) { return q; }", "(u) u", "(x,y) x + (", "#if\r"}) {
    set_script(s);
    frame();
    EXPECT_EQ(plat_x87_get_cw() & 0x1F3F, cw & 0x1F3F) << s;
    EXPECT_EQ(mxcsr_now() & 0xFFC0, mx & 0xFFC0) << s;
  }
}

static double test_usefile(const char*) { return 1; }

TEST_F(Zems, StringLiteralsFillTheUsedFileRegistry) {
  // Built-ins of libraries that this test does not start, registered as
  // the driver would.
  ASSERT_EQ(zems_add_host_function(&zems_main_context, "~playsound($)", (void*)test_usefile), 1);
  ASSERT_EQ(zems_add_host_function(&zems_main_context, "~usefile($)", (void*)test_usefile), 1);
  used_file_register("left over");
  run("() { printf(\"not a file %g\", 1); playsound(\"boom.wav\"); usefile(\"tune.mid\"); playsound(\"boom.wav\"); fprintf(\"%g\", 2); refresh(); }");
  std::vector<std::string> names;
  for (const char* n = used_file_next(nullptr); n; n = used_file_next(n)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"boom.wav", "tune.mid", "%g"}));
  EXPECT_EQ(script_uses_playsound, 1);
  // The next compile starts the registry afresh.
  run("(x,y) x");
  EXPECT_EQ(used_file_count(), 0);
  EXPECT_EQ(script_uses_playsound, 0);
}

TEST_F(Zems, EndlessLoopIsStoppedInEveryMode) {
  app_settings.timeoutms = 100;
  const char* endless[] = {
      "(x) { while (1) { } return 0; }",
      "(x,t) { i = 0; while (i >= 0) { i = i + 1; } return i; }",
      "(x,t,te) { do { x = x + 1; } while (1); return x; }",
      "(a[16]) { for (;;) { a[0] = a[0] + 1; } return 0; }",
      "(x,y) { while (1) { } return 0; }",
      "(x,y,&r,&g,&b) { do { r = r + 1; } while (1); return 0; }",
      "(x,y,t) { while (t >= 0 - 1) { t = t + 1; } return 0; }",
      "(x,y,t,&r,&g,&b) { while (1) { } return 0; }",
      "(x,y,z,&r,&g,&b) { while (1) { } return 0; }",
      "(x,y,z,t,&r,&g,&b) { while (t >= 0 - 1) { t = t + 1; } return 0; }",
      "() { while (1) { } }",
  };
  for (const char* s : endless) {
    set_script(s);
    for (int f = 0; f < 2; f++) {
      auto t0 = std::chrono::steady_clock::now();
      frame();
      EXPECT_LT(ms_since(t0), 30000.0) << s;  // the slice ends it; the bound only catches a hang
      ASSERT_NE(active_program.entry, nullptr) << s << ": " << compile_error_text;
    }
    EXPECT_EQ(graph_pool.frame_count, 0) << s;
    // The next compile stops it (its loops broken) and the new script runs.
    run("(x,y) (x+y*4)/256");
    EXPECT_EQ(px(9, 9), palette_of(45 / 256.0)) << s;
  }
}

TEST_F(Zems, InstrumentModesPlayAndAnEndlessNoteIsCutOff) {
  ASSERT_EQ(synth_voice_start(), 0);
  run("(x) sin(x)");
  synth_voice_count = 0;
  midi_event_flush();
  midi_event_post(0x90 | 60 << 8 | 100 << 16);
  midi_events_to_voices();
  ASSERT_GE(synth_note_map[60], 0);
  memset(synth_mix_buffer, 0, sizeof synth_mix_buffer);
  synth_render_request(512);
  double energy = 0;
  for (int i = 0; i < 512; i++) energy += std::fabs(synth_mix_buffer[i]);
  EXPECT_GT(energy, 1.0);
  // A note whose script never returns: the block's time runs out, the loops
  // are broken, and the voice thread answers again.
  set_script("(x) { while (1) { } return 0; }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  synth_voice_count = 0;
  midi_event_flush();
  midi_event_post(0x90 | 62 << 8 | 100 << 16);
  midi_events_to_voices();
  memset(synth_mix_buffer, 0, sizeof synth_mix_buffer);
  auto t0 = std::chrono::steady_clock::now();
  synth_render_request(256);
  EXPECT_LT(ms_since(t0), 5000.0);
  // The next compile collects the late block; the voice thread plays again.
  synth_voice_count = 0;
  run("(x) sin(x)*2");
  midi_event_flush();
  midi_event_post(0x90 | 64 << 8 | 100 << 16);
  midi_events_to_voices();
  memset(synth_mix_buffer, 0, sizeof synth_mix_buffer);
  synth_render_request(512);
  energy = 0;
  for (int i = 0; i < 512; i++) energy += std::fabs(synth_mix_buffer[i]);
  EXPECT_GT(energy, 1.0);
  synth_voice_count = 0;
  run("(x,y) (x+y*4)/256");
  EXPECT_EQ(px(2, 2), palette_of(10 / 256.0));
  synth_voice_stop();
}

TEST_F(Zems, DebugWindowsShowTheListingAndTheCode) {
  code_window_free_all();
  code_window_create_first("");
  for (int opts : {1, 0}) {
    app_settings.enableopts = opts;
    run("(x,y) { a = x*2; return a + y; }");
    debug_window_open(KIND_PSEUDO_ASM);
    code_window* w = active_code_window->next;
    ASSERT_EQ(w->kind, KIND_PSEUDO_ASM);
    std::string t(w->text, w->length);
    EXPECT_EQ(t.substr(0, t.find_first_of("\r\n")), opts ? "Optimized: Yes" : "Optimized: No") << t;
  }
  app_settings.enableopts = 1;
  debug_window_open(KIND_X86_ASM);
  code_window* x = active_code_window->next;
  ASSERT_EQ(x->kind, KIND_X86_ASM);
  std::string t(x->text, x->length);
  EXPECT_NE(t.find(" bytes"), std::string::npos) << t;
  EXPECT_NE(t.find("ret"), std::string::npos) << t;
  code_window_free_all();
}

TEST_F(Zems, SelectionValueCompilesWithZemscript) {
  run("(x,y) x");
  code_window_free_all();
  code_window* w = code_window_create_first("1+2*3 ");
  ASSERT_NE(w, nullptr);
  w->anchor = 0;
  w->cursor = 5;
  calc_selection(w, 0);
  EXPECT_EQ(std::string(w->text, w->length), "1+2*37 ");
  // An endless selection is cut off and inserts nothing.
  code_window_free_all();
  w = code_window_create_first("{ while (1) { } } ");
  w->anchor = 0;
  w->cursor = 17;
  calc_selection(w, 0);
  EXPECT_EQ(std::string(w->text, w->length), "{ while (1) { } } ");
  code_window_free_all();
}

TEST_F(Zems, SelectionOfAVeryDeepExpressionEndsInTheGuard) {
  run("(x,y) x");
  // 60000 brackets deep: the compiler's recursion runs out of stack, which
  // the fault guard turns into a failed compile; nothing is inserted.
  std::string deep(60000, '(');
  deep += "1";
  deep += std::string(60000, ')');
  deep += " ";
  code_window_free_all();
  code_window* w = code_window_create_first(deep.c_str());
  ASSERT_NE(w, nullptr);
  w->anchor = 0;
  w->cursor = (int)deep.size() - 1;
  calc_selection(w, 0);
  EXPECT_EQ(w->length, (int)deep.size());
  // The compiler and the program go on as before.
  code_window_free_all();
  w = code_window_create_first("2*3 ");
  w->anchor = 0;
  w->cursor = 3;
  calc_selection(w, 0);
  EXPECT_EQ(std::string(w->text, w->length), "2*36 ");
  code_window_free_all();
}

TEST_F(Zems, ClzWithoutArgumentClearsTheDepthToZeroAsUnderQuix) {
  float z;
  run("() { clz(7); refresh(); }");
  frame();
  memcpy(&z, (const char*)&frame_target.row_starts[2][3] + frame_target.depth_offset, 4);
  EXPECT_EQ(z, 7.0f);
  run("() { clz(); refresh(); }");
  frame();
  memcpy(&z, (const char*)&frame_target.row_starts[2][3] + frame_target.depth_offset, 4);
  EXPECT_EQ(z, 0.0f);
}

TEST_F(Zems, PaletteScriptCompilesWithTheSettingsCompiler) {
  const char* own = "struct c3 { double r, g, b; };\r(v,&r,&g,&b) { static c3 k; k.r = 255; r = k.r; g = 0; b = v*256; }";
  snprintf(app_settings.specrgb, sizeof app_settings.specrgb, "%s", own);
  ASSERT_EQ(app_make_value_palette(), 0);
  EXPECT_STREQ(app_settings.specrgb, own);
  EXPECT_EQ(value_palette[0], 0xFF0000u);
  EXPECT_EQ(value_palette[128], 0xFF0080u);
  EXPECT_EQ(value_palette[-1], value_palette[255]);
  // QUIX does not take it: the built-in palette text replaces it.
  app_settings.compiler = 0;
  ASSERT_EQ(app_make_value_palette(), 0);
  EXPECT_STREQ(app_settings.specrgb, app_default_palette_text);
  EXPECT_NE(value_palette[0], 0xFF0000u);
  app_settings.compiler = 1;
}

// ---- media literals ---------------------------------------------------------------

namespace {

struct ZemsMedia : WithMedia<Zems> {};

}  // namespace

TEST_F(ZemsMedia, PictureLiteralIsSampledAsUnderQuix) {
  std::string p = media_test_file("qp_zems_pic.bmp", media_bmp(3, 2, 0x123456));
  std::string s = "() { cls(0); w=0; h=0; getpicsiz(\"" + p + "\",w,h); setcol(pic(\"" + p +
                  "\",1,1)); setpix(w,h); refresh(); }";
  for (int compiler : {1, 0}) {
    menu_select_compiler(compiler);
    set_script(s);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << compiler << ": " << compile_error_text;
    ASSERT_EQ(active_program.compiler, compiler);
    frame();
    EXPECT_EQ(px(3, 2), 0x123456u) << compiler;
    EXPECT_EQ(px(0, 0), 0u) << compiler;
  }
}

TEST_F(ZemsMedia, SamePictureNameIsOnePicture) {
  std::string a = media_test_file("qp_zems_a.bmp", media_bmp(2, 2, 0x102030));
  std::string b = media_test_file("qp_zems_b.bmp", media_bmp(2, 2, 0x405060));
  std::string s = "() { cls(0); setcol(pic(\"" + a + "\",0,0)); setpix(0,0); setcol(pic(\"" + b +
                  "\",0,0)); setpix(1,0); glsettex(\"" + a + "\"); setcol(pic(\"" + a +
                  "\",1,1)); setpix(2,0); refresh(); }";
  for (int pass = 0; pass < 2; pass++) {  // a second compile finds them by name again
    set_script(pass ? s + " " : s);
    frame();
    ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
    frame();
    EXPECT_EQ(gl_texture_compile_count, 3) << pass;  // the default picture, a and b
    EXPECT_EQ(gl_texture_count, 3) << pass;
    EXPECT_EQ(px(0, 0), 0x102030u) << pass;
    EXPECT_EQ(px(1, 0), 0x405060u) << pass;
    EXPECT_EQ(px(2, 0), 0x102030u) << pass;
  }
}

TEST_F(ZemsMedia, MissingSoundIsTheDefaultSoundAndAUsedFile) {
  run("() { cls(0); setcol(0xFFFFFF); if (snd(\"qp_zems_missing.wav\", 1.25) == snd(1.25)) setpix(0,0);"
      " if (snd(1.25) != 0) setpix(1,0); refresh(); }");
  frame();
  EXPECT_EQ(px(0, 0), 0xFFFFFFu);
  EXPECT_EQ(px(1, 0), 0xFFFFFFu);  // the default sine is not silent there
  EXPECT_EQ(snd_count, 1);
  std::vector<std::string> names;
  for (const char* n = used_file_next(nullptr); n; n = used_file_next(n)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"qp_zems_missing.wav"}));
}

TEST_F(ZemsMedia, FileLiteralReadsItsBytes) {
  std::string f = media_test_file("qp_zems_bytes.bin", {7, 200, 33});
  run("() { cls(0); setcol(fil(\"" + f + "\",0)*65536 + fil(\"" + f + "\",1)*256 + fil(\"" + f +
      "\",2)); setpix(getfilsiz(\"" + f + "\"),0); refresh(); }");
  frame();
  EXPECT_EQ(px(3, 0), 0x07C821u);
  EXPECT_EQ(fil_count, 1);
}
