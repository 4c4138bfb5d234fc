// F12 screenshots: a valid PNG that an independent decoder (python3's zlib
// with a small chunk parse) reads back with the frame's pixels; names are never reused; a file that cannot
// be made is reported. Also the writer's bytes for a 1x1 frame, the frame
// primitives and the statistics formats.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>

#include "tests/app/app_test_util.h"
#include "tests/app/frame_fixture.h"
#include "tests/full_disk.h"
#include "tests/test_files.h"

static std::string temp_dir(const char* tag) {
  const char* base = getenv("QP_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  std::string t = root + "/" + tag + "XXXXXX";
  EXPECT_NE(mkdtemp(&t[0]), nullptr);
  return t;
}

struct Shot : FrameTest {
  char old_cwd[4096];
  std::string dir;
  void SetUp() override {
    FrameTest::SetUp();
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    dir = temp_dir("shot");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    png_screenshot_counter = 0;
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd), 0);
    FrameTest::TearDown();
  }
};

// An independent reading of the file: python3 parses the chunks, checks every
// CRC, inflates the IDAT data with zlib and prints the RGB bytes in hex.
static std::string python_decode(const std::string& path) {
  std::string cmd =
      "python3 -c \"import sys,zlib,struct\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert d[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "p=8;idat=b'';w=h=0\n"
      "while p<len(d):\n"
      "  n,=struct.unpack('>I',d[p:p+4]);t=d[p+4:p+8];c=d[p+8:p+8+n]\n"
      "  assert struct.unpack('>I',d[p+8+n:p+12+n])[0]==zlib.crc32(t+c)\n"
      "  if t==b'IHDR': w,h,b,ct=struct.unpack('>IIBB',c[:10]);assert b==8 and ct==2\n"
      "  if t==b'IDAT': idat+=c\n"
      "  p+=12+n\n"
      "r=zlib.decompress(idat);s=3*w+1\n"
      "assert len(r)==s*h\n"
      "print('%d %d '%(w,h)+''.join(r[y*s+1:(y+1)*s].hex() for y in range(h)))\" " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out = test_read_all(p);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A second reader, netpbm's (libpng underneath), where it is installed:
// "w h rrggbb..." as python_decode gives, or "" when there is no pngtopnm.
static std::string netpbm_decode(const std::string& path) {
  if (system("command -v pngtopnm >/dev/null 2>&1") != 0) return "";
  FILE* p = popen(("pngtopnm " + path + " 2>/dev/null").c_str(), "r");
  if (!p) return "popen failed";
  std::string d = test_read_all(p);
  pclose(p);
  int w = 0, h = 0, max = 0, used = 0;
  if (sscanf(d.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255) return "not P6: " + d.substr(0, 40);
  std::string out = std::to_string(w) + " " + std::to_string(h) + " ";
  const uint8_t* u = (const uint8_t*)d.data() + used + 1;
  if (d.size() < (size_t)used + 1 + 3u * w * h) return "short";
  char hx[3];
  for (int i = 0; i < 3 * w * h; i++) {
    snprintf(hx, sizeof hx, "%02x", u[i]);
    out += hx;
  }
  return out;
}

TEST_F(Shot, F12WritesAPngOfTheFrame) {
  view(0, 1, 0, 1);
  set_script("(x,y,&r,&g,&b) { r=x*4; g=y*5; b=(x*y)%256; return 0; }");
  frame_done();
  // Names already taken are skipped and left as they were.
  for (const char* n : {"QUIX0000.png", "QUIX0001.png"}) {
    FILE* f = fopen(n, "wb");
    ASSERT_NE(f, nullptr);
    fputs("mine", f);
    fclose(f);
  }
  key_states.latch[0x58] = 3;
  frame();
  EXPECT_EQ(key_states.latch[0x58], 0);
  EXPECT_EQ(std::string(png_last_name), "QUIX0002.png");
  EXPECT_EQ(test_read_text("QUIX0000.png"), "mine");
  std::string png = test_read_text("QUIX0002.png");
  ASSERT_GT(png.size(), 57u);
  // python3 checks every chunk CRC, inflates the data with zlib and gives
  // back the frame's pixels.
  std::string hex = python_decode("QUIX0002.png");
  std::string want = std::to_string(W) + " " + std::to_string(H) + " ";
  char b[8];
  for (int i = 0; i < W * H; i++) {
    snprintf(b, sizeof b, "%06x", shown[i] & 0xFFFFFF);
    want += b;
  }
  EXPECT_EQ(hex, want);
  std::string pbm = netpbm_decode("QUIX0002.png");
  if (!pbm.empty()) { EXPECT_EQ(pbm, want); }
  // The next screenshot of the run takes the next number.
  key_states.latch[0x58] = 3;
  frame();
  EXPECT_EQ(std::string(png_last_name), "QUIX0003.png");
}

TEST_F(Shot, AFileThatCannotBeCreatedIsReported) {
  // A current folder that no longer exists: nothing can be created in it.
  std::string gone = dir + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  int replies[] = {PLAT_ID_OK};
  plat_message_box_script(replies, 1);
  set_script("(x,y) 0.5");
  frame_done();
  key_states.latch[0x58] = 3;
  frame();
  ASSERT_EQ(plat_message_box_count(), 1);
  // The folder's own name cannot be had any more: the file's name as tried.
  EXPECT_STREQ(plat_message_box_text(0), "Error writing file!\nQUIX0000.png\nNo such file or directory");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  frame();  // and the program goes on
  EXPECT_NE(active_program.entry, nullptr);
  uint32_t one = 0;
  png_frame_desc d = {&one, 4, 1, 1};
  EXPECT_EQ(png_write_file((dir + "/x/y.png").c_str(), &d), -1);
}

// F12 in the folder of a full disk: the file is created, its writes fail;
// the box names it in full and says why, and nothing is left.
TEST_F(Shot, AWriteThatFailsHalfWayIsReportedAndLeavesNothing) {
  full_disk disk;
  disk.make(dir + "/small", 64 * 1024);
  ASSERT_EQ(chdir(disk.dir.c_str()), 0);
  disk.fill();
  std::vector<uint32_t> px(64 * 48, 0x00808080);
  png_frame_desc d = {px.data(), 64 * 4, 64, 48};
  int replies[] = {PLAT_ID_OK};
  plat_message_box_script(replies, 1);
  int r = png_write_screenshot(&d);
  disk.release();
  EXPECT_EQ(r, -1);
  ASSERT_EQ(plat_message_box_count(), 1);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Error writing file!\n" + std::string(cwd) + "/QUIX0000.png\n" +
                                                        (disk.mounted ? "No space left on device" : "File too large"));
  EXPECT_NE(access("QUIX0000.png", F_OK), 0);
  // With room again the next screenshot is whole.
  ASSERT_EQ(png_write_screenshot(&d), 0);
  EXPECT_EQ(python_decode(png_last_name).substr(0, 6), "64 48 ");
  ASSERT_EQ(chdir(dir.c_str()), 0);  // out of the disk before it goes
}

TEST_F(Shot, ALinkUnderAFreeLookingNameIsNeverFollowed) {
  // A dangling link cannot be opened for reading, yet writing through it
  // would create (or overwrite) whatever it points at.
  ASSERT_EQ(symlink("elsewhere.png", "QUIX0000.png"), 0);
  uint32_t px[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  png_frame_desc d = {px, 8, 2, 2};
  ASSERT_EQ(png_write_screenshot(&d), 0);
  EXPECT_EQ(std::string(png_last_name), "QUIX0001.png");
  EXPECT_NE(access("elsewhere.png", F_OK), 0);
  EXPECT_EQ(python_decode("QUIX0001.png"), "2 2 112233445566778899aabbcc");
}

TEST_F(Shot, AFrameWithoutPixelsIsReportedAndUsesNoName) {
  int replies[] = {PLAT_ID_OK, PLAT_ID_OK};
  plat_message_box_script(replies, 2);
  uint32_t one = 0;
  png_frame_desc empty = {&one, 4, 1, 0};
  EXPECT_EQ(png_write_screenshot(&empty), -1);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_NE(std::string(plat_message_box_text(0)).find("Screenshot not saved"), std::string::npos);
  EXPECT_EQ(png_screenshot_counter, 0);
  EXPECT_NE(access("QUIX0000.png", F_OK), 0);
  EXPECT_EQ(png_write_file((dir + "/empty.png").c_str(), &empty), -1);
  EXPECT_NE(access((dir + "/empty.png").c_str(), F_OK), 0);
  png_frame_desc one_px = {&one, 4, 1, 1};
  ASSERT_EQ(png_write_screenshot(&one_px), 0);
  EXPECT_EQ(std::string(png_last_name), "QUIX0000.png");
}

TEST(PngWriter, PitchIsFollowedAndTheTopByteDropped) {
  std::string dir = temp_dir("png3");
  std::string path = dir + "/pitch.png";
  // 3 x 2 pixels in rows of 5, the spare words and the top bytes filled.
  uint32_t px[10] = {0xFF010203, 0x80040506, 0x7F070809, 0xDEADBEEF, 0xDEADBEEF,
                     0x010A0B0C, 0xFF0D0E0F, 0x00101112, 0xDEADBEEF, 0xDEADBEEF};
  png_frame_desc d = {px, 20, 3, 2};
  ASSERT_EQ(png_write_file(path.c_str(), &d), 0);
  const char* want = "3 2 0102030405060708090a0b0c0d0e0f101112";
  EXPECT_EQ(python_decode(path), want);
  std::string pbm = netpbm_decode(path);
  if (!pbm.empty()) { EXPECT_EQ(pbm, want); }
  std::string s = test_read_text(path);
  // Two stored blocks of LEN 10: only the second is final.
  const uint8_t* u = (const uint8_t*)s.data();
  EXPECT_EQ(u[43], 0);
  EXPECT_EQ(u[43 + 5 + 10], 1);
  EXPECT_EQ(s.size(), 57u + 2 + 2 * (5 + 10) + 4);
}

TEST(PngWriter, OnePixelStoredBlock) {
  std::string dir = temp_dir("png1");
  std::string path = dir + "/one.png";
  uint32_t pixel = 0x00FF8000;
  png_frame_desc d = {&pixel, 4, 1, 1};
  ASSERT_EQ(png_write_file(path.c_str(), &d), 0);
  std::string s = test_read_text(path);
  ASSERT_EQ(s.size(), 8u + 25 + 12 + 2 + 5 + 4 + 4 + 12);
  const uint8_t* u = (const uint8_t*)s.data();
  EXPECT_EQ(u[41], 0x78);
  EXPECT_EQ(u[42], 0x01);
  // final block, LEN 4, NLEN 0xFFFB, filter 0 and the bytes FF 80 00
  const uint8_t block[] = {1, 4, 0, 0xFB, 0xFF, 0x00, 0xFF, 0x80, 0x00};
  EXPECT_EQ(memcmp(u + 43, block, sizeof block), 0);
  uint32_t idat_len = u[33] << 24 | u[34] << 16 | u[35] << 8 | u[36];
  EXPECT_EQ(idat_len, s.size() - 57);
  EXPECT_EQ(python_decode(path), "1 1 ff8000");
  // An existing file is never overwritten.
  EXPECT_EQ(png_write_file(path.c_str(), &d), -1);
  EXPECT_EQ(test_read_text(path), s);
}

TEST(FramePrimitives, SpansAndClipping) {
  std::vector<uint32_t> pix(20 * 10, 0);
  frame_target_set(pix.data(), 80, 20, 10, 0);
  draw_hline(10, 5, 2, 7);
  for (int x = 0; x < 20; x++) EXPECT_EQ(pix[2 * 20 + x], x >= 5 && x < 10 ? 7u : 0u) << x;
  draw_fill_rect(5, 5, 6, 6, 9);
  EXPECT_EQ(pix[5 * 20 + 5], 9u);
  EXPECT_EQ(pix[5 * 20 + 6], 0u);
  draw_fill_rect(6, 6, 5, 8, 9);  // x1 < x0: nothing
  EXPECT_EQ(pix[6 * 20 + 5], 0u);
  draw_vline(-1, 0, 10, 3);
  draw_vline(19, -5, 50, 3);
  for (int y = 0; y < 10; y++) EXPECT_EQ(pix[y * 20 + 19], 3u);
  draw_hline(-100, 100, 12, 4);
  frame_fill(0xABCDEF);
  for (uint32_t p : pix) ASSERT_EQ(p, 0xABCDEFu);
  EXPECT_EQ(frame_depth_offset((void*)0x1000, (void*)0x1000), 0x80);
  EXPECT_EQ(frame_depth_offset((void*)0x2081, (void*)0x1000), 0x1180);
}

TEST(FrameStats, MedianAndFormats) {
  frame_stats_reset();
  frame_stats_record(500);
  EXPECT_EQ(frame_stats_median(), 500);
  frame_stats_record(100);
  frame_stats_record(900);
  EXPECT_EQ(frame_stats_median(), 500);
  for (int i = 0; i < 300; i++) frame_stats_record(i % 7);
  EXPECT_EQ(frame_stats_median(), 3);
  char t[32];
  struct { int64_t v; const char* s; } f[] = {{999, "999 cc"}, {1000, "1.000 Kcc"},
                                              {2500000, "2.500 Mcc"}, {3000000000LL, "3.000 Gcc"}};
  for (auto& c : f) {
    frame_stats_format(c.v, t, sizeof t);
    EXPECT_STREQ(t, c.s);
  }
}
