// The used-file registry and the standalone writer's file list: exact-byte
// names in registration order, the tile names of QVM2 maps, missing files
// left out with the count corrected.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/ide/ide_fixture.h"
#include "tests/test_files.h"
#include "vfs/vfs.h"

namespace {

std::vector<std::string> registered() {
  std::vector<std::string> v;
  for (const char *s = used_file_next(nullptr); s; s = used_file_next(s)) v.push_back(s);
  return v;
}

TEST(UsedFiles, ExactNamesInRegistrationOrder) {
  used_file_registry_clear();
  EXPECT_EQ(used_file_count(), 0);
  EXPECT_EQ(used_file_next(nullptr), nullptr);
  used_file_register("Pic.png");
  used_file_register("pic.png");  // another file on this system
  used_file_register("Pic.png");  // the same name again
  used_file_register("snd/boom.wav");
  EXPECT_EQ(used_file_count(), 3);
  EXPECT_EQ(registered(), (std::vector<std::string>{"Pic.png", "pic.png", "snd/boom.wav"}));
  // Many names: the pool grows and every name stays.
  for (int i = 0; i < 3000; i++) used_file_register(("f" + std::to_string(i) + ".dat").c_str());
  for (int i = 0; i < 3000; i += 7) used_file_register(("f" + std::to_string(i) + ".dat").c_str());
  EXPECT_EQ(used_file_count(), 3003);
  EXPECT_EQ(registered()[3002], "f2999.dat");
  used_file_registry_clear();
  EXPECT_EQ(used_file_count(), 0);
  used_file_register("pic.png");
  EXPECT_EQ(registered(), std::vector<std::string>{"pic.png"});
  used_file_registry_clear();
}

// The names the writer packs are those /extract writes back: relative, below
// their folder.
TEST(UsedFiles, PackableNames) {
  for (const char *n : {"a.txt", "sub/b.txt", "sub\\c.txt", "a..b", "..x", "x..", "d/./e", "main.oc"})
    EXPECT_EQ(standalone_name_is_packable(n), 1) << n;
  for (const char *n : {"/etc/passwd", "\\x", "../x", "a/../../x", "a\\..\\x", "..", "C:\\x", "c:x", "", "a/",
                        "sub/.."})
    EXPECT_EQ(standalone_name_is_packable(n), 0) << n;
}

void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
}
uint32_t get32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
  return v;
}

struct Standalone : Ide {};

TEST_F(Standalone, MapTileNamesFollowAndMissingFilesAreLeftOut) {
  char tmpl[] = "/tmp/qp_standaloneXXXXXX";
  const char *base = getenv("QP_TEST_TMP");
  std::string dir = base && *base ? std::string(base) + "/standaloneXXXXXX" : tmpl;
  mkdir(base && *base ? base : "/tmp", 0755);
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  // A QVM2 map: header, one sector with two walls, the first with three
  // surfaces, then two tile names (one already registered).
  std::string map = "QVM2" + std::string(48, '\0');
  put32(map, 1);
  std::string sector(160, '\0');
  sector[140] = 2;
  map += sector;
  std::string wall(80, '\0');
  wall[24] = 3;
  map += wall + std::string(96, 'x');
  wall[24] = 1;
  map += wall;
  put32(map, 2);
  for (std::string t : {"tiles/stone.png", "one.txt"}) {
    map.push_back((char)t.size());
    map.push_back(0);
    map += t;
  }
  auto spit = [&](const std::string &name, const std::string &data) {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  };
  mkdir((dir + "/tiles").c_str(), 0755);
  spit("level.MAP", map);
  spit("one.txt", "1");
  spit("three.txt", "333");
  spit("tiles/stone.png", "png!");
  spit("notmap.map", "QVM1 and more");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  used_file_registry_clear();
  for (const char *n : {"one.txt", "gone1.txt", "level.MAP", "gone2.txt", "three.txt", "notmap.map"})
    used_file_register(n);
  text_set(active_code_window, "()\rx", 4);
  int ok[] = {PLAT_ID_OK};
  plat_message_box_script(ok, 1);
  std::string out = dir + "/prog";
  make_standalone_exe(out.c_str());
  ASSERT_EQ(chdir(old), 0);
  FILE *f = fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  long end = vfs_program_image_end(f);
  fclose(f);
  ASSERT_GT(end, 0);
  std::string file = test_read_text(out);
  // Two of six names missing, one tile name new: main.oc and five files.
  size_t p = (size_t)end;
  ASSERT_EQ(get32(file, p), 6u);
  p += 4;
  std::vector<std::pair<std::string, uint32_t>> dirs;
  for (int i = 0; i < 6; i++) {
    size_t z = file.find('\0', p);
    dirs.push_back({file.substr(p, z - p), get32(file, z + 1)});
    p = z + 5;
  }
  std::vector<std::pair<std::string, uint32_t>> want = {
      {"main.oc", 4}, {"one.txt", 1}, {"level.MAP", (uint32_t)map.size()}, {"three.txt", 3},
      {"notmap.map", 13}, {"tiles/stone.png", 4}};
  EXPECT_EQ(dirs, want);
  EXPECT_EQ(file.substr(p, 4), "()\rx");
  EXPECT_EQ(file.substr(file.size() - 4), "png!");
  EXPECT_EQ(file.size(), p + 4 + 1 + map.size() + 3 + 13 + 4);
  used_file_registry_clear();
}

}  // namespace
