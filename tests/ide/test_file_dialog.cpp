// The file dialog drawn in the window, with the names of a Linux desktop:
// what it lists and in which order, where ".." and "~" lead, the wheel and
// Home and End, UTF-8 names typed into it, and names of any length handed
// over whole. Real SDL events (keys, text, wheel, buttons) drive it.
#include "menu_fixture.h"
#include "tests/wait_until.h"

#include <algorithm>
#include <atomic>
#include <sys/inotify.h>
#include <thread>

namespace {

const char kAll[] = "All files (*.*)|*.*";

struct Dialog : Menu {
  std::string real;  // tmp as the dialog shows it (no links)
  void SetUp() override {
    Menu::SetUp();
    ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
    char r[PATH_MAX];
    ASSERT_NE(realpath(tmp.c_str(), r), nullptr);
    real = r;
  }
  void TearDown() override {
    plat_display_release();
    Menu::TearDown();
  }
  // The dialog over the events queued before it (an Esc after them, so that
  // it always ends); the chosen name, or "<cancelled>".
  std::string run(int flags, const char *filter, const std::string &initial, const std::string &folder) {
    tap(SDL_SCANCODE_ESCAPE);
    char out[PATH_MAX];
    int ok = ide_file_dialog(flags, "t", filter, initial.c_str(), folder.c_str(), out, sizeof out);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    drain();
    while (read_key_event()) {}
    return ok ? std::string(out) : "<cancelled>";
  }
  // The names the list shows in folder under filter, in order: entry k is
  // named through a save dialog by Home (entry 0) and Down k times, and
  // "/x" typed after the name that puts into the name field (the chosen
  // path then ends in "NAME/x"), until Down goes no further.
  std::vector<std::string> listing(const std::string &folder, const char *filter) {
    std::vector<std::string> names;
    for (int k = 0; k < 64; k++) {
      tap(SDL_SCANCODE_HOME);
      for (int i = 0; i < k; i++) tap(SDL_SCANCODE_DOWN);
      type("/x\r");
      std::string got = run(FILE_DIALOG_SAVE, filter, "", folder);
      size_t end = got.rfind("/x");
      if (end == std::string::npos) return {"<no name: " + got + ">"};
      size_t start = got.rfind('/', end - 1);
      std::string name = got.substr(start + 1, end - start - 1);
      if (k == 0) {
        // Entry 0 is [..]: "../x" is the parent's x (with the filter's extension).
        std::string up = parent(folder) + "x";
        names.push_back(got.compare(0, up.size(), up) == 0 && got.find('/', up.size()) == std::string::npos
                            ? ".."
                            : "<not ..: " + got + ">");
        continue;
      }
      if (name == names.back()) break;  // Down stopped at the last entry
      names.push_back(name);
    }
    return names;
  }
  static std::string parent(const std::string &folder) {
    std::string f = folder.substr(0, folder.find_last_not_of('/') + 1);
    return f.substr(0, f.rfind('/') + 1);
  }
};

TEST_F(Dialog, ListsFoldersFirstNamesWithoutRegardToCaseAndHidesDotNamesAndDanglingLinks) {
  for (const char *f : {"b.oc", "A.oc", "Z.oc", "\xC3\xA4.oc", "\xC3\x84" "2.oc", ".hidden.oc"}) spit(tmp + "/" + f, "x");
  for (const char *d : {"zdir", "Adir", ".dotdir"}) ASSERT_EQ(mkdir((tmp + "/" + d).c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (tmp + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("zdir", (tmp + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("A.oc", (tmp + "/linkfile").c_str()), 0);
  std::vector<std::string> want = {"..",   "Adir", "linkdir",  "zdir",           "A.oc",
                                   "b.oc", "linkfile", "Z.oc", "\xC3\xA4.oc", "\xC3\x84" "2.oc"};
  EXPECT_EQ(listing(real + "/", kAll), want);
  // The folder reads well: no line under the list says it cannot be read
  // (the dangling link's own lookup is no failure of the folder's).
  run(FILE_DIALOG_MUST_EXIST, kAll, "", tmp);
  std::vector<uint32_t> shown(640 * 480);
  ASSERT_EQ(plat_display_read_presented(shown.data(), 640, 480), 0);
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0xA00000; }), 0);
  // A hidden name typed still opens.
  type(".hidden.oc\r");
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", tmp), real + "/.hidden.oc");
}

TEST_F(Dialog, FilterPatternsAreSplitAtSemicolonsAndMatchedWithoutRegardToCase) {
  const char pictures[] = "PNG,JPEG,GIF,DDS,TGA,PCX,BMP|*.PNG;*.JPG;*.JPEG;*.GIF;*.DDS;*.TGA;*.PCX;*.BMP|"
                          "All files (*.*)|*.*";
  for (const char *f : {"h.dds", "g.pcx", "f.tga", "e.bmp", "d.gif", "c.jpeg", "B.JPG", "a.png", "z.txt"})
    spit(tmp + "/" + f, "x");
  std::vector<std::string> want = {"..", "a.png", "B.JPG", "c.jpeg", "d.gif", "e.bmp", "f.tga", "g.pcx", "h.dds"};
  EXPECT_EQ(listing(real + "/", pictures), want);
  // The second type lists every file.
  tap(SDL_SCANCODE_TAB);
  tap(SDL_SCANCODE_END);
  type("/x\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, pictures, "", tmp), real + "/z.txt/x.PNG");
  // A name typed without an extension gets the first pattern's; a file
  // must exist, and the layer's case-blind retry finds it in another case.
  type("a\r");
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, pictures, "", tmp), real + "/a.png");
  int beeps = plat_beep_count();
  type("nothere\r");
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, pictures, "", tmp), "<cancelled>");
  EXPECT_EQ(plat_beep_count(), beeps + 1);
}

// ".." leaves a folder by its path, even one that no longer exists (it is
// deleted while it is shown); "~" is the home folder.
TEST_F(Dialog, DotDotLeavesEvenADeletedFolderAndTildeIsHome) {
  std::string gone = tmp + "/gone", home = tmp + "/home";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/sub").c_str(), 0755), 0);
  // The folder goes once the dialog has read it; then [..] (Home selects
  // it, the name field being empty) and a name there.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, gone.c_str(), IN_CLOSE_NOWRITE), 0);
  std::atomic<bool> removed{false};
  // A dialog that never reads it still gets the keys: the test fails, and
  // does not hang.
  std::thread remover([&] {
    if (qp_wait_until(std::chrono::seconds(120), [&] { return qp_folder_was_read(watch); }))
      removed = rmdir(gone.c_str()) == 0;
    tap(SDL_SCANCODE_HOME);
    tap(SDL_SCANCODE_RETURN);
    type("back.oc\r");
  });
  char out[PATH_MAX];
  int ok = ide_file_dialog(FILE_DIALOG_SAVE, "t", kAll, "", gone.c_str(), out, sizeof out);
  remover.join();
  close(watch);
  EXPECT_TRUE(removed);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(std::string(out), real + "/back.oc");
  // Typed: "..", "../..", and a folder name that leads nowhere beeps.
  ASSERT_EQ(mkdir((tmp + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp + "/a/b").c_str(), 0755), 0);
  type("..\rx\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "", tmp + "/a/b"), real + "/a/x");
  type("../..\rx\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "", tmp + "/a/b"), real + "/x");
  int beeps = plat_beep_count();
  type("nowhere/\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "", tmp), "<cancelled>");
  EXPECT_EQ(plat_beep_count(), beeps + 1);
  // "~" and "~/..." in the home folder (HOME as the test sets it).
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  type("~\rt.oc\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "", tmp), home + "/t.oc");
  type("~/sub/tilde.oc\r");
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "", tmp), home + "/sub/tilde.oc");
  setenv("HOME", saved_home.c_str(), 1);
}

// An entry picked from the list is the file of that name in the folder
// shown, whatever the name holds: "~" is no home folder and "sub\x.oc" no
// file in sub/. A typed name that exists as it stands is that file too;
// only where none does, '\' is '/'.
TEST_F(Dialog, PickedAndTypedNamesAreTheFilesOfThoseNames) {
  ASSERT_EQ(mkdir((tmp + "/sub").c_str(), 0755), 0);
  spit(tmp + "/sub/x.oc", "in sub");
  spit(tmp + "/sub\\x.oc", "backslash");
  spit(tmp + "/~", "tilde");
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", (tmp + "/sub").c_str(), 1);
  // [..], [sub], "sub\x.oc", "~": Home, then Down k times.
  const struct {
    int downs;
    std::string want;
  } picks[] = {{2, real + "/sub\\x.oc"}, {3, real + "/~"}};
  for (const auto &c : picks) {
    tap(SDL_SCANCODE_HOME);
    for (int i = 0; i < c.downs; i++) tap(SDL_SCANCODE_DOWN);
    tap(SDL_SCANCODE_RETURN);
    EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", tmp), c.want);
  }
  setenv("HOME", saved_home.c_str(), 1);
  type("sub\\x.oc\r");
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", tmp), real + "/sub\\x.oc");
  ASSERT_EQ(unlink((tmp + "/sub\\x.oc").c_str()), 0);
  type("sub\\x.oc\r");
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", tmp), real + "/sub/x.oc");
}

// The wheel scrolls the list three entries a notch (a click then picks the
// entry under the pointer); Home and End reach the first and last entries
// while the name field is empty.
TEST_F(Dialog, WheelScrollsThreeEntriesANotchAndHomeEndReachTheEnds) {
  std::string many = tmp + "/many";
  ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
  for (int i = 0; i < 1000; i++) {
    char n[32];
    snprintf(n, sizeof n, "/f%04d.oc", i);
    spit(many + n, "");
  }
  tap(SDL_SCANCODE_END);
  tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", many), real + "/many/f0999.oc");
  tap(SDL_SCANCODE_HOME);
  tap(SDL_SCANCODE_DOWN);
  tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, "", many), real + "/many/f0000.oc");
  // The pointer stays in the middle of the list; the button is clicked
  // there after the wheel turned, and Enter takes the entry it picked.
  plat_mouse_warp(320, 240);
  int mx, my;
  plat_mouse_position(&mx, &my);
  ASSERT_EQ(mx, 320);
  ASSERT_EQ(my, 240);
  auto picked = [&](std::vector<int> turns) {
    for (int t : turns) qp_sdl_push_wheel(t);
    button(true);
    button(false);
    tap(SDL_SCANCODE_RETURN);
    std::string got = run(FILE_DIALOG_MUST_EXIST, kAll, "", many);
    size_t at = got.rfind("/f");
    return at == std::string::npos ? -1000 : atoi(got.c_str() + at + 2);
  };
  int at_top = picked({});
  ASSERT_GE(at_top, 0);
  EXPECT_EQ(picked({-1}), at_top + 3);
  EXPECT_EQ(picked({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}), at_top + 30);
  EXPECT_EQ(picked({-10, 4}), at_top + 18);
  EXPECT_EQ(picked({5}), at_top);       // the top holds
  EXPECT_EQ(picked({-1000}), 987 + at_top);  // so does the bottom: entries 987..1000 shown
}

// Characters typed into the name (the code window's characters) go into it
// as UTF-8; the caret keys and Backspace step over a character's bytes.
TEST_F(Dialog, TypedCharactersGoIntoTheNameAsUtf8) {
  const struct {
    std::vector<SDL_Scancode> after;  // keys after the typing
    const char *typed, *want;
  } cases[] = {
      {{}, "\xC3\x9C" "bung2.oc", "\xC3\x9C" "bung2.oc"},
      {{}, "caf\xC3\xA9 \xC2\xB0.oc", "caf\xC3\xA9 \xC2\xB0.oc"},
      {{}, "5\xE2\x82\xAC.oc", "5.oc"},  // the euro sign has no character: nothing typed
      {{SDL_SCANCODE_BACKSPACE}, "x.ocx\xC3\xBC", "x.ocx"},
      {{SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_BACKSPACE},
       "a\xC3\xA4" "b.oc", "ab.oc"},
      {{SDL_SCANCODE_HOME, SDL_SCANCODE_RIGHT, SDL_SCANCODE_DELETE}, "\xC3\xA4\xC3\xB6.oc", "\xC3\xA4.oc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    for (SDL_Scancode k : c.after) tap(k);
    tap(SDL_SCANCODE_RETURN);
    std::string got = run(FILE_DIALOG_SAVE, kAll, "", tmp);
    EXPECT_EQ(got, real + "/" + c.want);
  }
}

TEST_F(Dialog, ExtensionsAreReplacedInTheFileNameOnlyAndNamesShownAsLatin1) {
  const struct {
    const char *name, *ext, *want;
    int replaced;
  } cases[] = {
      {"/a/b.oc", ".wav", "/a/b.wav", 1},
      {"/a.d/b", ".wav", "/a.d/b", 0},          // the dot of a folder stays
      {"a.d\\b", ".png", "a.d\\b", 0},
      {"/a.d/b.x.y", ".oc", "/a.d/b.x.oc", 1},
      {"plain", ".oc", "plain", 0},
  };
  for (const auto &c : cases) {
    char n[PATH_MAX];
    snprintf(n, sizeof n, "%s", c.name);
    EXPECT_EQ(path_replace_extension(n, sizeof n, c.ext), c.replaced) << c.name;
    EXPECT_STREQ(n, c.want);
  }
  // A name whose new extension would not fit stays as it is.
  std::string full(PATH_MAX - 3, 'd');
  full += ".x";
  char n[PATH_MAX];
  snprintf(n, sizeof n, "%s", full.c_str());
  EXPECT_EQ(path_replace_extension(n, sizeof n, ".wav"), 0);
  EXPECT_EQ(std::string(n), full);
  // The shown name: the file name's part, Latin-1 from UTF-8, cut for display.
  char t[260];
  path_display_name("/\xE6\x97\xA5\xE6\x9C\xAC/\xC3\x9C" "bung.oc", t, sizeof t);
  EXPECT_STREQ(t, "\xDC" "bung.oc");
  path_display_name(("/f/" + std::string(200, 'a') + std::string(100, 'b')).c_str(), t, sizeof t);
  EXPECT_EQ(std::string(t), std::string(200, 'a') + std::string(59, 'b'));
}

// A name longer than the old 259 characters goes through whole; one that
// does not fit the caller's buffer is refused with a message, never cut.
TEST_F(Dialog, LongNamesAreHandedOverWholeOrRefused) {
  std::string deep = tmp;
  for (int i = 0; i < 8; i++) {
    deep += "/" + std::string(40, (char)('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  std::string file = std::string(200, 'n') + ".oc";
  spit(deep + "/" + file, "()");
  // Picked from the list of the folder it starts in (the initial name's).
  tap(SDL_SCANCODE_BACKSPACE);
  tap(SDL_SCANCODE_END);
  tap(SDL_SCANCODE_RETURN);
  char real_deep[PATH_MAX];
  ASSERT_NE(realpath(deep.c_str(), real_deep), nullptr);
  std::string want = std::string(real_deep) + "/" + file;
  ASSERT_GT(want.size(), 400u);
  EXPECT_EQ(run(FILE_DIALOG_MUST_EXIST, kAll, deep + "/x.oc", tmp), want);
  // The scripted answer to a caller with room for 260 bytes.
  const char *answer[] = {want.c_str()};
  file_dialog_script(answer, 1);
  int boxes = plat_message_box_count();
  char small[260];
  EXPECT_EQ(ide_file_dialog(FILE_DIALOG_MUST_EXIST, "t", kAll, "", tmp.c_str(), small, sizeof small), 0);
  ASSERT_EQ(plat_message_box_count(), boxes + 1);
  EXPECT_STREQ(plat_message_box_text(boxes), "File name too long!");
}

}  // namespace
