// The delivered program: its example under another name runs the
// visualizer under each compiler, and /extract writes the script.
#include "tests/app/first_use.h"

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
