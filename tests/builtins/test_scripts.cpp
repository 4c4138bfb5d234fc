// The built-ins reached from real compiled QUIX scripts: the compiler
// resolves every name through the host table and calls the built-ins with
// its own calling convention under the x87 control word 0x123F.
#include <chrono>
#include <cmath>

#include "tests/builtins/bi_script.h"
#include "platform/platform.h"
#include "quix/quix.h"

TEST_F(Script, PixelsLinesAndColours) {
  clear(0);
  run("()\n{\n  setcol(0xff0000);\n  setpix(3,4);\n  setpix(2.7,5.9);\n"
      "  setcol(0,255,0);\n  setpix(-0.5,0);\n  moveto(10,1);\n  lineto(10,5);\n}\n");
  EXPECT_EQ(at(3, 4), 0xFF0000u);
  EXPECT_EQ(at(2, 5), 0xFF0000u);
  EXPECT_EQ(count_colour(0xFF0000), 2);
  EXPECT_EQ(count_colour(0x00FF00), 4);  // rows 1..4 of column 10; (-0.5,0) floors away
  EXPECT_EQ(at(10, 5), 0u);
  EXPECT_TRUE(guards_intact());
}

TEST_F(Script, OverloadsResolveByArgumentCount) {
  run("()\n{\n  setcol(0xff0000);\n}\n");
  EXPECT_EQ(draw_colour.rgb, 0xFF0000);
  run("()\n{\n  setcol(300,-5,128);\n}\n");
  EXPECT_EQ(draw_colour.rgb, 0xFF0080);
  EXPECT_EQ(draw_colour.r, 300);
  EXPECT_FALSE(compile("()\n{\n  setcol(1,2);\n}\n"));
}

TEST_F(Script, RgbUsesTheCallersRounding) {
  EXPECT_EQ(run("()\n{\n  return (rgb(2.5,3.5,-7));\n}\n"), 2 * 65536 + 4 * 256);
  EXPECT_EQ(run("()\n{\n  return (rgb(1.5,255.5,300));\n}\n"), 2 * 65536 + 255 * 256 + 255);
}

TEST_F(Script, ClippingAtTheViewEdges) {
  clear(0);
  run("()\n{\n  setview(8,8,40,30);\n  setcol(5);\n  moveto(-100,-50);\n  lineto(200,120);\n"
      "  setpix(0,0);\n  setpix(32,0);\n  setpix(-1,5);\n  cls(7);\n}\n");
  EXPECT_EQ(count_colour(7), W * H);  // cls fills the whole frame
  EXPECT_TRUE(guards_intact());
  clear(0);
  run("()\n{\n  setcol(5);\n  moveto(-100,-50);\n  lineto(200,120);\n  setpix(0,0);\n"
      "  setpix(32,0);\n}\n");
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (x < 8 || x >= 40 || y < 8 || y >= 30) { EXPECT_NE(at(x, y), 5u) << x << "," << y; }
  EXPECT_EQ(at(8, 8), 5u);
}

TEST_F(Script, SpansStopAtTheScriptsArray) {
  clear(3);
  // A STATIC array of four and a scalar: neither is written past its end.
  double y = run("()\n{\n  static a[4];\n  x=5;\n  y=7;\n  gethlin(0,0,a,10);\n"
                 "  gethlin(0,1,x,10);\n  return y+a[3]*100+x*10000;\n}\n");
  EXPECT_EQ(y, 7 + 300 + 30000);
  clear(0);
  run("()\n{\n  static a[3];\n  a[0]=1;\n  a[1]=2;\n  a[2]=3;\n  sethlin(-1,2,a,10);\n}\n");
  EXPECT_EQ(at(0, 2), 2u);
  EXPECT_EQ(at(1, 2), 3u);
  EXPECT_EQ(at(2, 2), 0u);
}

TEST_F(Script, ProcessorVariantsAreCalled) {
  host_table_init(PLAT_CPU_SSE | PLAT_CPU_SSE2);
  clear(0);
  run("()\n{\n  setcol(255.9);\n  setpix(-0.5,3);\n}\n");
  EXPECT_EQ(draw_colour.rgb, 255);  // truncated through single precision
  EXPECT_EQ(at(0, 3), 255u);
}

TEST_F(Script, TextWithAcceptedAndRefusedConversions) {
  clear(0);
  bi_setcol(0x00FF00);
  run("()\n{\n  moveto(2,3);\n  printf(\"%5.1f|%g\",3.14159,0.5);\n}\n");
  EXPECT_EQ(read_text(2, 3, 9), "  3.1|0.5");
  clear(0);
  run("()\n{\n  moveto(0,12);\n  printf(\"\\%s\",1);\n}\n");
  EXPECT_EQ(read_text(0, 12, 21), "%s in printf disabled");
  clear(0);
  double r = run("()\n{\n  moveto(0,24);\n  return (printf(\"%d\",5));\n}\n");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(read_text(0, 24, 21), "%d in printf disabled");
  clear(0);
  run("()\n{\n  setfont(17,30,1);\n  moveto(4,4);\n  printf(\"W\");\n}\n");
  EXPECT_GT(count_colour(0x00FF00), 20);
}

TEST_F(Script, CameraAndViewRecords) {
  run("()\n{\n  setcam(1,2,3,0,1.5707963);\n  setview(10,20,50,40);\n}\n");
  EXPECT_EQ(script_camera.pos.y, 2);
  EXPECT_NEAR(script_camera.forward.y, 1, 1e-7);
  EXPECT_NEAR(script_camera.down.z, -1, 1e-7);
  EXPECT_EQ(script_view.x0, 10);
  EXPECT_EQ(script_view.height, 20);
  EXPECT_EQ(script_view.hz, 20.0f);
  EXPECT_EQ(run("()\n{\n  return (setgrid(0,0,0,1));\n}\n"), -1);
}

TEST_F(Script, KeyboardMouseAndClock) {
  key_down[0x1E] = 1;
  EXPECT_EQ(run("()\n{\n  return keystat(0x1e)*10+keystat(-1)+keystat(256);\n}\n"), 10);
  key_down[0x1E] = 0;
  mouse_sums = {3, -4, 0, 1};
  EXPECT_EQ(run("()\n{\n  a=9;\n  readmouse(a,a);\n  return a;\n}\n"), 9);
  EXPECT_EQ(mouse_sums.script_reads, 0);
  EXPECT_EQ(run("()\n{\n  a=0;\n  b=0;\n  readmouse(a,b);\n  return a*100+b;\n}\n"), 296);
  EXPECT_EQ(run("()\n{\n  return klock(10);\n}\n"), 0);
  time_t now = time(nullptr);
  struct tm ut;
  gmtime_r(&now, &ut);
  EXPECT_EQ(run("()\n{\n  return klock(-2);\n}\n"), ut.tm_year + 1900);
}

TEST_F(Script, NoiseSeedAndRandomSequence) {
  plat_srand(1);
  noise_init();
  EXPECT_EQ(run("()\n{\n  return noise(3)+(noise(-2,5))+(noise3d(1,2,3));\n}\n"), 0);
  EXPECT_EQ(run("()\n{\n  return noise(0.25);\n}\n"), bi_noise(0.25));
  EXPECT_EQ(run("()\n{\n  srand(1);\n  return rnd;\n}\n"), 0.0012782514095306396);
  EXPECT_EQ(run("()\n{\n  srand(1);\n  a=rnd;\n  b=rnd;\n  return b-a;\n}\n"),
            0.5635975017212331 - 0.0012782514095306396);
  // The sequence runs on across runs until the script seeds it again.
  uint32_t third = (0x4823F683u * 0x687FAu + 0x4D3D86u) >> 1;
  EXPECT_EQ(run("()\n{\n  return rnd;\n}\n"), third * (1.0 / 2147483648.0));
}

TEST_F(Script, SleepAndRefresh) {
  static int handovers;
  handovers = 0;
  builtin_host.frame_handover = [] { handovers++; };
  builtin_host.func_mode = 11;
  builtin_host.timeoutms = 40;
  auto t0 = std::chrono::steady_clock::now();
  run("()\n{\n  for(i=0;i<3;i++)\n  {\n    refresh();\n  }\n  sleep(120000);\n  sleep(-3);\n}\n");
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
  EXPECT_EQ(handovers, 3);
  EXPECT_GE(ms, 39);
  EXPECT_LT(ms, 60000);  // capped at 40 ms, far from the 120 s asked
}

// A script may assign a constant variable; the next compile sees the value
// again. GLOB starts each compile at 0.
TEST_F(Script, ConstantsAreRestoredForTheNextCompile) {
  EXPECT_EQ(run("()\n{\n  gl_triangles=99;\n  glob[3]=5;\n  return gl_triangles;\n}\n"), 99);
  EXPECT_EQ(run("()\n{\n  return gl_triangles*1000+glob[3]+map_rgb;\n}\n"), 4086);
}

TEST_F(Script, MediaLiteralsResolveToTheirAppendedEntries) {
  static double sound_slot = 123;
  host_table_compile_begin();
  host_table_append("\"boom.wav\"", &sound_slot);
  host_table_append_picture("\"tex.png\"", 2);
  ASSERT_TRUE(compile("()\n{\n  a=\"boom.wav\";\n  b=\"tex.png\";\n  return a*10+b;\n}\n", false))
      << compile_error_text;
  EXPECT_EQ(run(), 1232);
  EXPECT_EQ(host_table_total, host_table_static_count + 2);
}

// A "()" program on its own thread hands each finished frame over with
// refresh(); the test stands in for the frame loop's side of the hook.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
std::mutex hand_mu;
std::condition_variable hand_cv;
int frames_done, slices_started;
void handover() {  // the graph master's side: frame done, wait for the next slice
  std::unique_lock<std::mutex> l(hand_mu);
  frames_done++;
  host_vars.numframes = frames_done;
  hand_cv.notify_all();
  int want = frames_done;
  hand_cv.wait(l, [&] { return slices_started >= want; });
}
}  // namespace

TEST_F(Script, ProgramModeHandsEachFrameOver) {
  frames_done = slices_started = 0;
  builtin_host.frame_handover = handover;
  builtin_host.func_mode = 11;
  ASSERT_TRUE(compile("()\n{\n  for(i=0;i<3;i++)\n  {\n    cls(0);\n    setcol(rgb(i*100,0,0));\n"
                      "    setpix(i,0);\n    refresh();\n  }\n  return numframes;\n}\n"))
      << compile_error_text;
  double result = -1;
  void *e = entry;
  std::thread master([&] {
    load_cw(0x123F);
    result = ((double (*)(void))e)();
  });
  for (int f = 0; f < 3; f++) {
    std::unique_lock<std::mutex> l(hand_mu);
    hand_cv.wait(l, [&] { return frames_done > f; });
    // The finished frame: only this frame's pixel is set.
    EXPECT_EQ(at(f, 0), (uint32_t)(f * 100) << 16) << "frame " << f;
    EXPECT_EQ(count_colour(0), W * H - (f ? 1 : 0)) << "frame " << f;
    EXPECT_EQ(host_vars.numframes, f + 1);
    slices_started++;
    hand_cv.notify_all();
  }
  master.join();
  EXPECT_EQ(result, 3);
}
