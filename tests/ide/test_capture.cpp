// Captures: the TXT request, WAV files of compiled 1D scripts (header,
// length, the zero-run rule, clamping), and QRT and STL models of a sphere
// computed on a grid.
#include <cmath>
#include <map>
#include <sys/stat.h>

#include "audio/audio.h"
#include "quix/quix.h"
#include "tests/app/app_test_util.h"
#include "tests/full_disk.h"
#include "tests/ide/ide_fixture.h"

namespace {

float f32(const std::string &s, size_t at) {
  float f;
  memcpy(&f, s.data() + at, 4);
  return f;
}

struct Capture : Ide {
  std::string dir;
  void SetUp() override {
    Ide::SetUp();
    const char *base = getenv("QP_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    dir = root + "/captureXXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    host_table_count_static();
    active_program = active_program_t{};
    capture_file_name[0] = 0;
  }
  void TearDown() override {
    if (active_program.entry) quix_free_program(active_program.entry);
    active_program = active_program_t{};
    builtin_host.func_mode = 5;
    capture_grid = capture_grid_t{};
    Ide::TearDown();
  }
  void compile(const char *script, int mode) {
    if (active_program.entry) quix_free_program(active_program.entry);
    host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
    active_program.entry = active_program.code = quix_compile(script);
    ASSERT_NE(active_program.entry, nullptr) << script << ": " << compile_error_text;
    active_program.code_size = quix_code_length;
    active_program.compiler = 0;
    builtin_host.func_mode = mode;
  }
  // A capture command through its dialog (answered with name) and the
  // message boxes it shows.
  std::vector<std::string> run(void (*command)(int), const std::string &name) {
    const char *names[] = {name.c_str()};
    file_dialog_script(names, 1);
    int ok[] = {PLAT_ID_OK, PLAT_ID_OK};
    plat_message_box_script(ok, 2);
    command(0);
    std::vector<std::string> m;
    for (int i = 0; i < plat_message_box_count(); i++) m.push_back(plat_message_box_text(i));
    return m;
  }
};

TEST_F(Capture, WrongModeOrNoProgramShowsItsMessage) {
  struct { void (*command)(int); int mode; const char *text; } cases[] = {
      {capture_txt_command, 5, "Capture fprintf&fputc: only available in () mode"},
      {capture_txt_command, 11, "Capture fprintf&fputc: Function must compile to use this feature!"},
      {capture_wav_command, 2, "Save WAV: only available in (x), (x,t,te) and (a[16]) modes"},
      {capture_wav_command, 4, "Save WAV: Function must compile to use this feature!"},
      {capture_model_command, 10, "Save model: Only available in (x,y,z,&r,&g,&b) mode"},
      {capture_model_command, 9, "Save model: Function must compile to use this feature!"},
  };
  for (auto &c : cases) {
    builtin_host.func_mode = c.mode;
    int dialogs = ide_file_dialog_count();
    std::vector<std::string> m = run(c.command, dir + "/x");
    ASSERT_EQ(m.size(), 1u) << c.text;
    EXPECT_EQ(m[0], c.text);
    EXPECT_EQ(ide_file_dialog_count(), dialogs);  // no dialog
  }
  compile("(x,y,z,&r,&g,&b) 1", 9);
  app_settings.usevoxlight = 0;
  EXPECT_EQ(run(capture_model_command, dir + "/m"), std::vector<std::string>{"Save model: Please enable lighting before save!"});
  app_settings.usevoxlight = 1;
  EXPECT_EQ(run(capture_model_command, dir + "/m"), std::vector<std::string>{"Save model: Please wait for render to finish!"});
}

TEST_F(Capture, TxtRequestsTheChosenFile) {
  compile("() { fputc(65); }", 11);
  snprintf(capture_file_name, sizeof capture_file_name, "%s/script.oc", dir.c_str());
  capture_state.state = 0;
  EXPECT_TRUE(run(capture_txt_command, dir + "/out").empty());
  EXPECT_STREQ(ide_file_dialog_last_title(), "Capture fprintf&fputc to TXT file...");
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), dir + "/script.txt");
  EXPECT_EQ(capture_state.state, 1);
  EXPECT_EQ(std::string(capture_state.name), dir + "/out.txt");
  capture_state.state = 0;
}

TEST_F(Capture, WavOfASineHasTheNotesFrequencyAndPeak) {
  compile("(x) sin(x)", 1);
  app_settings.samplerate = 48000;
  app_settings.wavsampmax = 720000;
  app_settings.wavzeromax = 0.25;
  synth_last_note = 60;
  std::vector<std::string> m = run(capture_wav_command, dir + "/sine.wav");
  // A slow machine may take longer than the watchdog's 2 s; the file is
  // complete either way.
  for (auto &t : m) EXPECT_EQ(t, "Save WAV timed out!");
  EXPECT_STREQ(ide_file_dialog_last_title(), "SAVE WAV file...");
  std::string w = test_read_text(dir + "/sine.wav");
  ASSERT_EQ(w.size(), 44u + 2 * 720000);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(qp_le32(w, 4), 36u + 1440000);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(qp_le32(w, 16), 16u);
  EXPECT_EQ(qp_le16(w, 20), 1);
  EXPECT_EQ(qp_le16(w, 22), 1);
  EXPECT_EQ(qp_le32(w, 24), 48000u);
  EXPECT_EQ(qp_le32(w, 28), 96000u);
  EXPECT_EQ(qp_le16(w, 32), 2);
  EXPECT_EQ(qp_le16(w, 34), 16);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(qp_le32(w, 40), 1440000u);
  int peak = 0, crossings = 0, prev = 0;
  for (size_t i = 0; i < 720000; i++) {
    int s = (int16_t)qp_le16(w, 44 + 2 * i);
    if (abs(s) > peak) peak = abs(s);
    if (i && (prev < 0) != (s < 0)) crossings++;
    prev = s;
  }
  EXPECT_EQ(peak, 16384);
  // 261.63 Hz for 15 s: two crossings a period.
  EXPECT_NEAR(crossings, 2 * 261.6256 * 15, 3);
}

TEST_F(Capture, ZeroRunsClampsAndFailures) {
  app_settings.samplerate = 1000;
  app_settings.wavsampmax = 50;
  app_settings.wavzeromax = 0.01;  // ten zeros end the capture
  struct { const char *script; int mode; std::vector<int> head; size_t samples; } cases[] = {
      {"(x) 0", 1, {}, 0},                          // silent: the header alone
      {"(x) 3", 1, {32767, 32767}, 50},             // above the range
      {"(x) -3", 1, {-32768, -32768}, 50},          // below it
      {"(x) sqrt(-1)", 1, {-32768, -32768}, 50},    // not a number
      {"(x,t,te) (t < 0.0045) - (t > 0.02)", 3, {16384, 16384, 16384, 16384, 16384}, 5},
      {"(a[16]) { a[2] += 1; if (a[2] < 3) return 7; return 0; }", 4, {7, 7}, 2},
  };
  for (auto &c : cases) {
    compile(c.script, c.mode);
    std::string path = dir + "/z.wav";
    EXPECT_TRUE(run(capture_wav_command, path).empty()) << c.script;
    std::string w = test_read_text(path);
    ASSERT_EQ(w.size(), 44 + 2 * c.samples) << c.script;
    EXPECT_EQ(qp_le32(w, 40), 2 * c.samples);
    EXPECT_EQ(qp_le32(w, 4), 36 + 2 * c.samples);
    for (size_t i = 0; i < c.head.size(); i++) EXPECT_EQ((int16_t)qp_le16(w, 44 + 2 * i), c.head[i]) << c.script << " " << i;
  }
  // Zeros between sounds are all written; only trailing ones are dropped:
  // 5 ones (t 0..4 ms), 15 zeros, then -1 to the end would be 50 samples.
  compile("(x,t,te) (t < 0.0045) - (t > 0.0195)", 3);
  app_settings.wavzeromax = 0.02;
  EXPECT_TRUE(run(capture_wav_command, dir + "/gap.wav").empty());
  std::string w = test_read_text(dir + "/gap.wav");
  ASSERT_EQ(w.size(), 44u + 100);
  EXPECT_EQ((int16_t)qp_le16(w, 44 + 2 * 10), 0);
  EXPECT_EQ((int16_t)qp_le16(w, 44 + 2 * 49), -16384);
  // With a zero limit of 0 the first zero ends the capture.
  compile("(x) 0", 1);
  app_settings.wavzeromax = 0;
  EXPECT_TRUE(run(capture_wav_command, dir + "/zero.wav").empty());
  EXPECT_EQ(test_read_text(dir + "/zero.wav").size(), 44u);
  // A file that cannot be created is reported.
  EXPECT_EQ(run(capture_wav_command, dir + "/no/such/folder/x.wav"),
            std::vector<std::string>{"Error writing file!\n" + dir + "/no/such/folder/x.wav\nNo such file or directory"});
  // The sample limit keeps the header's sizes within 32 bits.
  EXPECT_LE(36ull + 2ull * WAV_SAMPLES_MAX, 0xFFFFFFFFull);
  EXPECT_EQ(wav_capture_sample_limit(0x7FFFFFFF), WAV_SAMPLES_MAX);
  EXPECT_EQ(wav_capture_sample_limit(720000), 720000);
}

// ---- models ------------------------------------------------------------------

// A grid of n^3 voxels solid where the 3D mode's function is above 0, with
// the surface, colour (face mask in byte 3) and normal words the 3D mode
// keeps; positions as the mode maps indices.
struct sphere_grid {
  static inline int n;
  static inline std::vector<uint8_t> solid;
  static double pos(int i) { return i * (2.0 / (n - 1)) - 1.0; }
  static double f(double x, double y, double z) { return 0.5 - sqrt(x * x + y * y + z * z); }
  static int at(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) return 0;
    return solid[((size_t)x * n + y) * n + z];
  }
  static int open_faces(int x, int y, int z) {
    return (!at(x - 1, y, z)) | (!at(x + 1, y, z)) << 1 | (!at(x, y - 1, z)) << 2 | (!at(x, y + 1, z)) << 3 |
           (!at(x, y, z - 1)) << 4 | (!at(x, y, z + 1)) << 5;
  }
  static void make(int size) {
    n = size;
    solid.assign((size_t)n * n * n, 0);
    for (int x = 0; x < n; x++)
      for (int y = 0; y < n; y++)
        for (int z = 0; z < n; z++) solid[((size_t)x * n + y) * n + z] = f(pos(x), pos(y), pos(z)) > 0;
    capture_grid = capture_grid_t{};
    capture_grid.vx = capture_grid.vy = capture_grid.vz = n;
    capture_grid.ready = 1;
    capture_grid.solid = at;
    capture_grid.surface = [](int x, int y, int z) { return at(x, y, z) && open_faces(x, y, z) ? 1 : 0; };
    capture_grid.colour = [](int x, int y, int z) { return 0x203040u | (uint32_t)open_faces(x, y, z) << 24; };
    capture_grid.normal = [](int x, int y, int z) {
      double v[3] = {pos(x), pos(y), pos(z)};
      double l = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      uint32_t w = 0;
      for (int c = 0; c < 3; c++) w |= (uint32_t)lrint(128 + 127 * v[c] / l) << (8 * c);
      return w;
    };
  }
};

TEST_F(Capture, QrtOfASphereIsCentredAndCounted) {
  compile("(x,y,z,&r,&g,&b) 0.5-sqrt(x*x+y*y+z*z)", 9);
  sphere_grid::make(128);
  app_settings.usevoxlight = 1;
  EXPECT_TRUE(run(capture_model_command, dir + "/ball").empty());
  EXPECT_STREQ(ide_file_dialog_last_title(), "SAVE model...");
  std::string q = test_read_text(dir + "/ball.qrt");
  ASSERT_GE(q.size(), 32u);
  EXPECT_EQ(q.substr(0, 4), "Qrtm");
  int xs = (int)qp_le32(q, 4), ys = (int)qp_le32(q, 8), zs = (int)qp_le32(q, 12);
  uint32_t v = qp_le32(q, 28);
  EXPECT_NEAR(xs, 128 * 0.5 * (1 - 1.0 / 127) + 1, 3);
  EXPECT_EQ(xs, ys);
  EXPECT_EQ(xs, zs);
  EXPECT_NEAR(f32(q, 16), xs / 2.0, 1.0);
  EXPECT_NEAR(f32(q, 20), ys / 2.0, 1.0);
  EXPECT_NEAR(f32(q, 24), zs / 2.0, 1.0);
  ASSERT_EQ(q.size(), 32 + 8 * (size_t)v + 4 * (size_t)xs + 2 * (size_t)xs * ys);
  uint64_t slice_sum = 0, column_sum = 0;
  for (int x = 0; x < xs; x++) slice_sum += qp_le32(q, 32 + 8 * v + 4 * x);
  for (int k = 0; k < xs * ys; k++) column_sum += qp_le16(q, 32 + 8 * v + 4 * xs + 2 * k);
  EXPECT_EQ(slice_sum, v);
  EXPECT_EQ(column_sum, v);
  int bad_faces = 0;
  std::map<int, int> normals;
  for (uint32_t i = 0; i < v; i++) {
    size_t p = 32 + 8 * (size_t)i;
    bad_faces += q[p + 6] == 0;
    EXPECT_EQ((uint8_t)q[p + 3], 128);
    EXPECT_EQ((uint8_t)q[p + 0], 0x40);
    EXPECT_LT(qp_le16(q, p + 4), zs);
    normals[(uint8_t)q[p + 7]]++;
  }
  EXPECT_EQ(bad_faces, 0);
  EXPECT_GT(normals.size(), 200u);  // a sphere points everywhere
  EXPECT_EQ(normals.count(255), 0u);
  // A zero normal still gets an index, and an empty grid an empty model.
  int k = qrt_normal_index(0x808080);
  EXPECT_GE(k, 0);
  EXPECT_LE(k, 255);
  capture_grid.surface = [](int, int, int) { return 0; };
  EXPECT_TRUE(run(capture_model_command, dir + "/empty.qrt").empty());
  std::string e = test_read_text(dir + "/empty.qrt");
  ASSERT_EQ(e.size(), 32u);
  EXPECT_EQ(qp_le32(e, 4) | qp_le32(e, 8) | qp_le32(e, 12) | qp_le32(e, 28), 0u);
  // The captured model loads back: its sizes, a chain of half-size levels,
  // and a drawing of it covers the screen centre in front of the camera.
  std::string ball = dir + "/ball.qrt";
  qrt_model *m = qrt_cache_load(ball.c_str());
  ASSERT_NE(m, nullptr);
  qrt_model *none = qrt_cache_load((dir + "/empty.qrt").c_str());  // valid, and empty
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->header.numvoxs, 0);
  EXPECT_EQ(none->next, nullptr);
  EXPECT_EQ(m->header.xsiz, xs);
  EXPECT_EQ(m->header.numvoxs, (int32_t)v);
  ASSERT_NE(m->next, nullptr);
  EXPECT_EQ(m->next->header.xsiz, (xs + 1) / 2);
  {
    const int W = 64, H = 48;
    std::vector<uint32_t> pix((size_t)W * H, 0), dep((size_t)W * H, 0x7F7FFFFF);
    frame_desc f = {pix.data(), W * 4, W, H};
    double o[3] = {0, 0, 0}, r[3] = {1, 0, 0}, d[3] = {0, 1, 0}, fw[3] = {0, 0, 1};
    qrt_set_view(&f, (int)((char *)dep.data() - (char *)pix.data()), o, r, d, fw, 32, 24, 32);
    double k = 2.0 / xs;  // the model two units wide, three units ahead
    qrt_draw(m, 0, 0, 3, k, 0, 0, 0, k, 0, 0, 0, k, 0x808080, 48);
    EXPECT_NE(pix[(size_t)(H / 2) * W + W / 2], 0u);
    float z;
    memcpy(&z, &dep[(size_t)(H / 2) * W + W / 2], 4);
    EXPECT_NEAR(z, 2.0f, 0.2f);  // the sphere's near side, radius about 1
    EXPECT_EQ(pix[0], 0u);
  }
  // ... and through the drawqrt built-in of a compiled script.
  {
    std::string script = "()\n{\n  return(drawqrt(\"" + ball + "\",0,0,3,1,0,0,0,1,0,0,0,1));\n}\n";
    compile(script.c_str(), 11);
    uint16_t cw = 0x123F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    EXPECT_EQ(((double (*)(void))active_program.entry)(), 0.0);
  }
  qrt_cache_clear();
}

TEST_F(Capture, NormalIndexFindsTheNearestDirection) {
  ASSERT_EQ(qrt_direction_table(255), 1);
  int far = 0;
  for (int k = 0; k < 255; k++) {
    const float *d = qrt_direction(k);
    uint32_t w = 0;
    for (int c = 0; c < 3; c++) w |= (uint32_t)lrint(128 + 127 * d[c]) << (8 * c);
    int got = qrt_normal_index(w);
    const float *g = qrt_direction(got);
    far += d[0] * g[0] + d[1] * g[1] + d[2] * g[2] < 0.95f;
  }
  EXPECT_LE(far, 3);
  EXPECT_EQ(qrt_direction(255)[0], 0.0f);
}

TEST_F(Capture, StlOfASphereIsClosed) {
  compile("(x,y,z,&r,&g,&b) 0.5-sqrt(x*x+y*y+z*z)", 9);
  sphere_grid::make(24);
  app_settings.usevoxlight = 1;
  app_settings.stl_scalefac = 0.5;
  for (const char *name : {"ball.stl", "BALL2.STL"}) {
    EXPECT_TRUE(run(capture_model_command, dir + "/" + name).empty());
    std::string s = test_read_text(dir + "/" + name);
    ASSERT_GE(s.size(), 84u);
    uint32_t t = qp_le32(s, 80);
    ASSERT_GT(t, 100u);
    ASSERT_EQ(s.size(), 84 + 50 * (size_t)t);
    EXPECT_EQ(s.substr(0, 80), std::string(80, '\0'));
    // Every edge, as a pair of exact vertex positions, belongs to two
    // triangles that run along it in opposite directions.
    std::map<std::vector<float>, int> edges;
    float lo = 9, hi = -9;
    int outward = 0, inward = 0;
    for (uint32_t i = 0; i < t; i++) {
      size_t p = 84 + 50 * (size_t)i;
      float v[3][3];
      memcpy(v, s.data() + p + 12, 36);
      EXPECT_EQ(qp_le16(s, p + 48), 0);
      for (int a = 0; a < 3; a++) {
        const float *p0 = v[a], *p1 = v[(a + 1) % 3];
        edges[{p0[0], p0[1], p0[2], p1[0], p1[1], p1[2]}]++;
        for (int c = 0; c < 3; c++) lo = fminf(lo, p0[c]), hi = fmaxf(hi, p0[c]);
      }
      // Every normal points the same way through the surface.
      float c[3], n[3];
      for (int a = 0; a < 3; a++) c[a] = (v[0][a] + v[1][a] + v[2][a]) / 3 - 0.5f;
      memcpy(n, s.data() + p, 12);
      (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] > 0 ? outward : inward)++;
    }
    int open = 0;
    for (auto &e : edges) {
      std::vector<float> back = {e.first[3], e.first[4], e.first[5], e.first[0], e.first[1], e.first[2]};
      auto it = edges.find(back);
      open += e.second != 1 || it == edges.end() || it->second != 1;
    }
    EXPECT_EQ(open, 0) << name;
    EXPECT_EQ(outward == 0 || inward == 0, true) << outward << " " << inward;
    // Refined onto the sphere of radius 0.5, scaled by 0.5 around 0.5.
    EXPECT_NEAR(lo, 0.25f, 0.02f);
    EXPECT_NEAR(hi, 0.75f, 0.02f);
  }
  // The three-letter name "stl" and a.stl.qrt are QRT files.
  EXPECT_TRUE(run(capture_model_command, dir + "/a.stl.qrt").empty());
  EXPECT_EQ(test_read_text(dir + "/a.stl.qrt").substr(0, 4), "Qrtm");
}

}  // namespace

// Every capture onto a full disk: the WAV, QRT and STL commands, and the
// text capture once the main thread's frame comes, say that the file could
// not be written, with its name and the reason of the call that failed; in
// every case the old file of that name is there byte for byte, with nothing
// left beside it.
TEST_F(Capture, CapturesOntoAFullDiskKeepTheOldFilesAndSayWhy) {
  full_disk disk;
  disk.make(dir + "/small", 64 * 1024);
  std::string old(3000, 'o');
  for (const char *name : {"a.wav", "a.qrt", "a.stl", "a.txt"}) {
    FILE *f = fopen((disk.dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(old.data(), 1, old.size(), f);
    fclose(f);
  }
  disk.fill();
  // A full tmpfs says so; the size limit that stands in for it where none
  // can be mounted says "File too large".
  std::string why = disk.mounted ? "No space left on device" : "File too large";
  auto box = [&](const char *name) {
    return std::vector<std::string>{"Error writing file!\n" + disk.dir + "/" + name + "\n" + why};
  };
  app_settings.samplerate = 1000;
  app_settings.wavsampmax = 4000;
  app_settings.wavzeromax = 1;
  compile("(x) sin(x)", 1);
  EXPECT_EQ(run(capture_wav_command, disk.dir + "/a.wav"), box("a.wav"));
  compile("(x,y,z,&r,&g,&b) 0.5-sqrt(x*x+y*y+z*z)", 9);
  sphere_grid::make(24);
  app_settings.usevoxlight = 1;
  EXPECT_EQ(run(capture_model_command, disk.dir + "/a.qrt"), box("a.qrt"));
  EXPECT_EQ(run(capture_model_command, disk.dir + "/a.stl"), box("a.stl"));
  snprintf(capture_state.name, sizeof capture_state.name, "%s/a.txt", disk.dir.c_str());
  capture_state.state = 1;
  capture_open_requested();
  if (capture_state.file)
    for (int i = 0; i < 1000; i++) fputs("text the program printed\n", capture_state.file);
  capture_close_open();
  int ok[] = {PLAT_ID_OK};
  plat_message_box_script(ok, 1);
  capture_txt_failure_step();
  capture_txt_failure_step();  // said once
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), box("a.txt")[0]);
  disk.release();
  for (const char *name : {"a.wav", "a.qrt", "a.stl", "a.txt"}) EXPECT_EQ(test_read_text(disk.dir + "/" + name), old) << name;
  EXPECT_EQ(qp_dir_entries(disk.dir), 4);
  // A text file that cannot even be made is said too.
  snprintf(capture_state.name, sizeof capture_state.name, "%s/no/such/a.txt", dir.c_str());
  capture_state.state = 1;
  capture_open_requested();
  EXPECT_EQ(capture_state.state, 0);
  plat_message_box_script(ok, 1);
  capture_txt_failure_step();
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)),
            "Error writing file!\n" + dir + "/no/such/a.txt\nNo such file or directory");
}
