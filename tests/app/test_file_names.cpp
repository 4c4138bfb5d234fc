// File names as a Linux desktop has them, through the workbench's own
// start-up with the default settings (no settings file): a script 300 and
// more bytes deep in UTF-8 folders, named on the command line and picked in
// File>Open, saved into the file it came from and nowhere else; a name typed
// in another case than the file's; the picture selector's eight kinds of
// file; the selectors of bare /defpic and /defwav names; "~" in Save As;
// the wheel over a folder of 1,000 names.
#include "tests/app/first_use.h"
#include "tests/wait_until.h"

#include <dirent.h>
#include <set>
#include <thread>
#include <sys/stat.h>

namespace {

const std::string kScript = "(x,y)\r\nx*y\r\n";

// Every file and folder below dir, as paths relative to it.
void tree(const std::string& dir, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir((dir + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    out->insert(rel + "/" + n);
    if (e->d_type == DT_DIR) tree(dir, rel + "/" + n, out);
  }
  closedir(d);
}
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> s;
  tree(dir, "", &s);
  return s;
}

std::string real_path(const std::string& p) {
  char r[PATH_MAX];
  return realpath(p.c_str(), r) ? std::string(r) : "<none: " + p + ">";
}

// Keys for the dialog that the keys before them open (in the same frame),
// ended by Esc in case the dialog did not take them; what it leaves unread
// is dropped after.
void for_the_dialog(const std::vector<SDL_Scancode>& keys) {
  qp_deliver_pushed([&] {
    for (SDL_Scancode k : keys) tap(k);
    tap(SDL_SCANCODE_ESCAPE);
  });
}
void drop_unread(void) {
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  while (read_key_event()) {}
}

struct FileNames : FirstUse {
  // The dialogs start from no name, as at the program's start.
  void SetUp() override {
    FirstUse::SetUp();
    file_dialog_names_from_script("");
  }
  // A script named on the command line runs without its code shown: F2
  // shows it.
  void show_code(void) {
    qp_deliver_keystroke({{SDL_SCANCODE_F2, true}, {SDL_SCANCODE_F2, false}});
    pass();
    ASSERT_EQ(app_settings.showcode, 1);
  }
  // Typed, compiled (which marks the window changed), then Ctrl+S.
  void type_and_save(const char* text) {
    qp_deliver_typed(text);
    pass();
    ASSERT_EQ(active_window->unsaved, 1);
    qp_deliver_ctrl(SDL_SCANCODE_S);
    pass();
    ASSERT_EQ(active_window->unsaved, 0);
  }
};

// Ten folders of Japanese names and a German file name: 300 and more bytes,
// every one kept.
TEST_F(FileNames, ADeepUtf8PathIsLoadedAndSavedIntoItsOwnFile) {
  std::string deep = dir;
  for (int i = 1; i <= 10; i++) {
    deep += "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80" +
            std::to_string(i);  // 日本語のフォルダN
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  std::string first = deep + "/\xC3\x9C" "bung.oc";  // Übung.oc
  std::string second_name;
  for (int i = 0; i < 100; i++) second_name += "\xC3\xA4";  // 100 times ä
  second_name += ".oc";
  std::string second = deep + "/" + second_name;
  ASSERT_GT(first.size(), 304u);
  ASSERT_GT(second.size(), 500u);
  ASSERT_TRUE(qp_spit(first, kScript));
  ASSERT_TRUE(qp_spit(second, "(x,y)\r\ny\r\n"));
  std::set<std::string> files = tree(dir);
  start(nullptr, {first.c_str()});
  EXPECT_EQ(std::string(active_window->path), real_path(first));
  // The title shows the name's Latin-1 characters.
  EXPECT_STREQ(active_window->title, "\xDC" "bung.oc");
  show_code();
  type_and_save("z");
  EXPECT_EQ(test_read_text(first), "z" + kScript);

  // File>Open starts in the script's folder with its name proposed:
  // Backspace empties the name, Home selects [..], Down the first file
  // (ä sorts before Ü), Enter opens it.
  qp_deliver_ctrl(SDL_SCANCODE_L);
  for_the_dialog({SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_HOME, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN});
  pass();
  drop_unread();
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), real_path(first));
  EXPECT_EQ(std::string(active_window->path), real_path(second));
  EXPECT_EQ(std::string(last_file_name), real_path(second));
  type_and_save("y");
  EXPECT_EQ(test_read_text(second), "y(x,y)\r\ny\r\n");
  EXPECT_EQ(test_read_text(first), "z" + kScript);
  // The picture selector proposes the script's whole path with its own
  // extension.
  const char* cancel[] = {""};
  file_dialog_script(cancel, 1);
  qp_deliver_ctrl(SDL_SCANCODE_P);
  pass();
  std::string png = real_path(second);
  png.replace(png.size() - 3, 3, ".png");
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), png);
  // No other file was made anywhere.
  EXPECT_EQ(tree(dir), files);
}

// Only Case.oc exists; the command line names case.oc: the file layer finds
// it without regard to case, and that is the file saved into.
TEST_F(FileNames, ANameInAnotherCaseIsSavedIntoTheFileRead) {
  ASSERT_TRUE(qp_spit(dir + "/Case.oc", kScript));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start(nullptr, {"case.oc"});
  EXPECT_EQ(std::string(active_window->path), real_path(dir + "/Case.oc"));
  EXPECT_EQ(std::string(last_file_name), real_path(dir + "/Case.oc"));
  show_code();
  type_and_save("z");
  EXPECT_EQ(test_read_text(dir + "/Case.oc"), "z" + kScript);
  EXPECT_EQ(test_read_text(dir + "/case.oc"), "<missing>");
}

// A sound named by /defwav in a folder 300 and more bytes deep is loaded,
// and a change of the WAV interpolation loads it again from its whole name.
TEST_F(FileNames, TheDefaultSoundOfADeepFolderIsLoadedAgainWhole) {
  std::string deep = dir;
  for (int i = 0; i < 16; i++) {
    deep += "/\xC3\x9C" "berordner \xE6\x97\xA5\xE6\x9C\xAC";  // Überordner 日本
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  std::string wav = deep + "/tone.wav";
  ASSERT_GT(wav.size(), 300u);
  std::string bytes = test_read_text(std::string(old_cwd) + "/../audio/fixtures/tone.wav");
  ASSERT_NE(bytes, "<missing>");
  ASSERT_TRUE(qp_spit(wav, bytes));
  std::string option = "/defwav:" + wav;
  start(nullptr, {option.c_str()});
  int count = snd_slots[0].count, taps = snd_slots[0].taps;
  ASSERT_EQ(count, 5512);  // the file's mono samples (the default sine has 32)
  // The samples, after the guard sample that 4-tap sampling has before them.
  auto first = [] { return snd_slots[0].samples + (snd_slots[0].taps > 2); };
  std::vector<int16_t> samples(first(), first() + count);
  menu_set_wav_interpolation(1);
  EXPECT_NE(snd_slots[0].taps, taps);
  ASSERT_EQ(snd_slots[0].count, count);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), first()));
}

// Ctrl+P lists a picture of each kind its type names, in any case of
// extension, and no other file: Home, then Down k times picks the k-th.
TEST_F(FileNames, ThePictureSelectorListsItsEightKindsOfFile) {
  std::string fixtures = std::string(old_cwd) + "/../pictures/fixtures/";
  const struct { const char *name, *fixture; } files[] = {
      {"a.png", "png_filter1.png"}, {"B.JPG", "jpeg_base_1x1.jpg"}, {"c.jpeg", "jpeg_q100.jpg"},
      {"d.gif", "gif_plain.gif"},   {"e.bmp", "bmp_24.bmp"},        {"f.tga", "tga_cmap.tga"},
      {"g.pcx", "pcx_24.pcx"},      {"h.dds", "dds_dxt1.dds"},
  };
  for (const auto& f : files) {
    std::string bytes = test_read_text(fixtures + f.fixture);
    ASSERT_NE(bytes, "<missing>") << f.fixture;
    ASSERT_TRUE(qp_spit(dir + "/" + f.name, bytes));
  }
  ASSERT_TRUE(qp_spit(dir + "/z.txt", "not a picture"));
  ASSERT_TRUE(qp_spit(dir + "/.hidden.png", test_read_text(fixtures + "png_filter1.png")));
  start(nullptr);
  // One more Down than there are files: the last one again.
  for (int k = 1; k <= 9; k++) {
    SCOPED_TRACE(k);
    std::vector<SDL_Scancode> keys = {SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_HOME};
    for (int i = 0; i < k; i++) keys.push_back(SDL_SCANCODE_DOWN);
    keys.push_back(SDL_SCANCODE_RETURN);
    qp_deliver_ctrl(SDL_SCANCODE_P);
    for_the_dialog(keys);
    pass();
    drop_unread();
    const auto& want = files[k <= 8 ? k - 1 : 7];
    EXPECT_STREQ(path_file_name(pic_dialog_name), want.name);
    // Loaded: picture 0 has the file's size.
    std::string bytes = test_read_text(dir + "/" + want.name);
    int w = 0, h = 0;
    ASSERT_EQ(pic_probe_size(bytes.data(), (int)bytes.size(), &w, &h), 0);
    EXPECT_EQ(gl_textures[0].source.width, w);
    EXPECT_EQ(gl_textures[0].source.height, h);
  }
}

// /defpic and /defwav with bare names, relative to the folder the program
// starts in (not its own): each selector starts in its file's folder with
// its name proposed, and Enter takes that file (the slot is loaded again
// from its whole name), although the current folder has moved since.
TEST_F(FileNames, RelativeDefaultMediaNamesStartTheirSelectorsInTheirFolder) {
  std::string fixtures = std::string(old_cwd) + "/../", work = dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_TRUE(qp_spit(work + "/p.png", test_read_text(fixtures + "pictures/fixtures/png_filter1.png")));
  ASSERT_TRUE(qp_spit(work + "/t.wav", test_read_text(fixtures + "audio/fixtures/tone.wav")));
  ASSERT_EQ(chdir(work.c_str()), 0);
  start(nullptr, {"/defpic=p.png", "/defwav=t.wav"});  // start() ends in dir
  ASSERT_STREQ(gl_textures[0].path, "p.png");
  ASSERT_STREQ(snd_slots[0].path, "t.wav");
  ASSERT_EQ(snd_slots[0].count, 5512);  // tone.wav
  std::string png = real_path(work + "/p.png"), wav = real_path(work + "/t.wav");
  int beeps = plat_beep_count();
  qp_deliver_ctrl(SDL_SCANCODE_P);
  for_the_dialog({SDL_SCANCODE_RETURN});
  pass();
  drop_unread();
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), png);
  EXPECT_EQ(std::string(gl_textures[0].path), png);
  // File>Select snd() as its menu row runs it.
  for_the_dialog({SDL_SCANCODE_RETURN});
  snd_select_command(0);
  drop_unread();
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), wav);
  EXPECT_EQ(std::string(snd_slots[0].path), wav);
  EXPECT_EQ(snd_slots[0].count, 5512);
  EXPECT_EQ(plat_beep_count(), beeps);  // neither Enter beeped
}

// Save As of a window without a name: "~/tilde" is in the home folder.
TEST_F(FileNames, TildeInSaveAsIsTheHomeFolder) {
  std::string home = dir + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  std::string saved = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  start(nullptr);
  ASSERT_EQ(active_window->path[0], 0);
  // Ctrl+S asks for a name.
  qp_deliver_typed("// t\r");
  pass();
  qp_deliver_ctrl(SDL_SCANCODE_S);
  qp_deliver_typed("~/tilde\r");
  for_the_dialog({});
  pass();
  drop_unread();
  setenv("HOME", saved.c_str(), 1);
  std::string text = test_read_text(home + "/tilde.oc");
  EXPECT_NE(text.find("// t\r\n"), std::string::npos) << text;
  EXPECT_EQ(std::string(active_window->path), home + "/tilde.oc");
}

// File>Open over 1,000 names: ten notches of the wheel move the list by
// thirty, so the same click picks the entry thirty further on.
TEST_F(FileNames, TheWheelScrollsTheOpenList) {
  std::string many = dir + "/many";
  ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
  for (int i = 0; i < 1000; i++) {
    char n[32];
    snprintf(n, sizeof n, "/n%04d.oc", i);
    ASSERT_TRUE(qp_spit(many + n, kScript));
  }
  start(nullptr, {(many + "/n0000.oc").c_str()});
  // The mouse's events reach the dialog only once it runs (a frame reads
  // the mouse before its keys open the dialog): a helper pushes them then.
  auto picked = [&](int notches) {
    plat_mouse_warp(display_state.xres / 2, display_state.yres / 2);
    int dialogs = ide_file_dialog_count();
    std::thread mouse([&] {
      qp_wait_until(std::chrono::seconds(60), [&] { return ide_file_dialog_count() > dialogs; });
      for (int i = 0; i < notches; i++) qp_sdl_push_wheel(-1);
      qp_sdl_push_button(SDL_BUTTON_LEFT, true);
      qp_sdl_push_button(SDL_BUTTON_LEFT, false);
      // The dialog polls the queue itself: the keys go straight into it.
      tap(SDL_SCANCODE_RETURN);
      tap(SDL_SCANCODE_ESCAPE);
    });
    qp_deliver_ctrl(SDL_SCANCODE_L);
    pass();
    mouse.join();
    drop_unread();
    pass();
    const char* n = path_file_name(active_window->path);
    return n[0] == 'n' ? atoi(n + 1) : -1000;
  };
  int here = picked(0);
  ASSERT_GE(here, 0);
  EXPECT_EQ(picked(10), here + 30);
}

}  // namespace
