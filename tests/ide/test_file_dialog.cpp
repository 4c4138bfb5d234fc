// The file dialog drawn in the window, with the names of a Linux desktop:
// what it lists and in which order, where ".." and "~" lead, the wheel and
// Home and End, UTF-8 names typed into it, and names of any length handed
// over whole. Real SDL events (keys, text, wheel, buttons) drive it.
#include "menu_fixture.h"
#include "tests/dialog_picture.h"
#include "tests/wait_until.h"

#include <algorithm>
#include <functional>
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
  // A folder `many` in tmp holding n empty scripts f000.oc ... (digits wide
  // enough for n).
  std::string many_files(int n) {
    std::string many = tmp + "/many";
    EXPECT_EQ(mkdir(many.c_str(), 0755), 0);
    int digits = n > 100 ? 4 : 3;
    for (int i = 0; i < n; i++) {
      char name[32];
      snprintf(name, sizeof name, "/f%0*d.oc", digits, i);
      spit(many + name, "");
    }
    return many;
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
  // Where the dialog shows its controls, found in its picture: the list's
  // rows (the scroll bar's track is as tall), the bar and its thumb, Open
  // (the marked button, the lowest of the highlight's colour) and Cancel
  // (the white face right of it).
  struct seen_layout {
    int rows_y0 = -1, row_h = 12, bar_x0 = -1, bar_x1 = -1, thumb_y0 = -1, thumb_y1 = -1;
    int ok_x = -1, ok_y = -1, cancel_x = -1;
    int row_y(int row) const { return rows_y0 + row * row_h + row_h / 2; }
    int entry_x() const { return bar_x0 - 24; }
  };
  static seen_layout find_layout(const std::vector<uint32_t> &p) {
    seen_layout l;
    auto c = [&](int x, int y) { return p[(size_t)y * 640 + x] & 0xFFFFFF; };
    if (p.size() != 640u * 480u) return l;
    // The track's first row, or the face of a thumb at its top (whose edge
    // is the row above it).
    for (int y = 0; y < 480 && l.bar_x0 < 0; y++)
      for (int x = 0; x < 640; x++)
        if (c(x, y) == 0xB0A090 || c(x, y) == 0xE0D0C0) {
          int edge = c(x, y) == 0xE0D0C0;
          l.bar_x0 = x - edge, l.rows_y0 = y - edge;
          while (c(x, y) == 0xB0A090 || c(x, y) == 0xE0D0C0) x++;
          l.bar_x1 = x + edge;
          break;
        }
    if (l.bar_x0 < 0) return l;
    int mid = (l.bar_x0 + l.bar_x1) / 2;
    for (int y = l.rows_y0; y < 480; y++)
      if (c(mid, y) == 0xE0D0C0) {
        if (l.thumb_y0 < 0) l.thumb_y0 = y - 1;
        l.thumb_y1 = y + 2;
      }
    int low = -1;
    for (int y = 479; y >= 0 && low < 0; y--)
      for (int x = 0; x < 640; x++)
        if (c(x, y) == 0x000080) {
          low = y;
          break;
        }
    if (low < 0) return l;
    l.ok_y = low - 4;
    int x0 = 0;
    while (c(x0, l.ok_y) != 0x000080) x0++;
    int x1 = x0;
    while (c(x1, l.ok_y) == 0x000080 || c(x1, l.ok_y) == 0xFFFFFF) x1++;  // the label's white letters
    l.ok_x = (x0 + x1) / 2;
    int w0 = x1;
    while (w0 < 640 && c(w0, l.ok_y) != 0xFFFFFF) w0++;
    l.cancel_x = w0 + (x1 - x0) / 2;
    return l;
  }
  // The layout of a dialog over this folder, read from its picture after
  // the keys given (its second; Esc then ends it).
  seen_layout layout_of(const std::string &folder, std::vector<SDL_Scancode> keys = {}) {
    qp_dialog_picture seen(640, 480, 2);
    for (SDL_Scancode k : keys) tap(k);
    char out[PATH_MAX];
    EXPECT_EQ(ide_file_dialog(FILE_DIALOG_MUST_EXIST, "t", kAll, "", folder.c_str(), out, sizeof out), 0);
    return find_layout(seen.last);
  }
  // A click: a press and its release at one point.
  static void click_at(int x, int y) {
    plat_mouse_warp(x, y);
    button(true);
    button(false);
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
  std::string many = many_files(1000);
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

// One click selects an entry, the proposed one too, and never opens it;
// two clicks on it far apart in time select it twice; a double-click opens
// it (a folder is entered). Open and Cancel answer a click.
TEST_F(Dialog, AClickSelectsADoubleClickOpensAndTheButtonsAnswer) {
  for (const char *f : {"a.oc", "b.oc"}) spit(tmp + "/" + f, "x");
  ASSERT_EQ(mkdir((tmp + "/sub").c_str(), 0755), 0);
  spit(tmp + "/sub/c.oc", "x");
  seen_layout l = layout_of(tmp);
  ASSERT_GE(l.rows_y0, 0) << "no scroll bar";
  ASSERT_GE(l.ok_x, 0) << "no Open button";
  ASSERT_GT(l.cancel_x, l.ok_x) << "Cancel is not the right-most";
  // The rows: [..], [sub], a.oc, b.oc.
  const int x = l.entry_x(), sub = l.row_y(1), a = l.row_y(2), b = l.row_y(3);
  const std::string here = real + "/";
  const int must = FILE_DIALOG_MUST_EXIST;
  // A click on the proposed entry (a.oc, highlighted) leaves it open.
  click_at(x, a);
  EXPECT_EQ(run(must, kAll, "a.oc", tmp), "<cancelled>");
  // A click on b.oc, then on Open.
  click_at(x, b);
  click_at(l.ok_x, l.ok_y);
  EXPECT_EQ(run(must, kAll, "a.oc", tmp), here + "b.oc");
  // Two clicks on b.oc half a second apart: selected, not opened.
  click_at(x, b);
  plat_sleep_ms(500);
  click_at(x, b);
  EXPECT_EQ(run(must, kAll, "a.oc", tmp), "<cancelled>");
  // A double-click on b.oc opens it.
  click_at(x, b);
  click_at(x, b);
  EXPECT_EQ(run(must, kAll, "a.oc", tmp), here + "b.oc");
  // A click on [sub] selects it, Open enters it; a double-click does too.
  click_at(x, sub);
  click_at(l.ok_x, l.ok_y);
  type("c.oc\r");
  EXPECT_EQ(run(must, kAll, "a.oc", tmp), here + "sub/c.oc");
  click_at(x, sub);
  click_at(x, sub);
  type("c.oc\r");
  EXPECT_EQ(run(must, kAll, "", tmp), here + "sub/c.oc");
  // Cancel, after a click on b.oc.
  click_at(x, b);
  click_at(l.cancel_x, l.ok_y);
  type("a.oc\r");  // would open a.oc if the dialog were still there
  EXPECT_EQ(run(must, kAll, "", tmp), "<cancelled>");
  // Save's button saves the name in the field.
  click_at(l.ok_x, l.ok_y);
  EXPECT_EQ(run(FILE_DIALOG_SAVE, kAll, "new.oc", tmp), here + "new.oc");
}

// The scroll bar's thumb follows the list (the keys move it), a press
// beside it moves the list by a page, and the thumb dragged takes the list
// along; the entry then clicked is the one shown there.
TEST_F(Dialog, TheScrollBarFollowsTheListAndMovesIt) {
  std::string many = many_files(100);
  seen_layout top = layout_of(many);
  ASSERT_GE(top.thumb_y0, 0) << "no thumb";
  EXPECT_EQ(top.thumb_y0, top.rows_y0);
  // End: the last entry is shown, and the thumb at the bottom of the track.
  seen_layout end = layout_of(many, {SDL_SCANCODE_END});
  EXPECT_EQ(end.thumb_y1, top.rows_y0 + 14 * top.row_h);
  EXPECT_EQ(end.thumb_y1 - end.thumb_y0, top.thumb_y1 - top.thumb_y0);
  // The entry on the first row after the list has moved, clicked and opened.
  auto first_row_after = [&](std::function<void()> move) {
    move();
    click_at(top.entry_x(), top.row_y(0));
    click_at(top.ok_x, top.ok_y);
    std::string got = run(FILE_DIALOG_MUST_EXIST, kAll, "", many);
    size_t at = got.rfind("/f");
    return at == std::string::npos ? -1000 : atoi(got.c_str() + at + 2);
  };
  const int bar = (top.bar_x0 + top.bar_x1) / 2;
  // [..] is entry 0, f000 entry 1: a page down shows entry 14 first.
  EXPECT_EQ(first_row_after([&] { click_at(bar, top.row_y(13)); }), 13);
  EXPECT_EQ(first_row_after([&] {
              click_at(bar, top.row_y(13));
              click_at(bar, top.row_y(13));
            }),
            27);
  // The thumb dragged to the bottom: the last 14 entries (87..100) shown.
  EXPECT_EQ(first_row_after([&] {
              int grab = (top.thumb_y0 + top.thumb_y1) / 2;
              plat_mouse_warp(bar, grab);
              button(true);
              plat_mouse_warp(bar, top.rows_y0 + 14 * top.row_h + 40);
              button(false);
            }),
            86);
  // Dragged half way: the list half way.
  int half = first_row_after([&] {
    int grab = (top.thumb_y0 + top.thumb_y1) / 2;
    plat_mouse_warp(bar, grab);
    button(true);
    plat_mouse_warp(bar, grab + (14 * top.row_h - (top.thumb_y1 - top.thumb_y0)) / 2);
    button(false);
  });
  EXPECT_NEAR(half, 43, 2);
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
