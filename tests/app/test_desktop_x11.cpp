// The workbench on a desktop as users have it: a real X server (Xvfb) with
// the keyboard layouts setxkbmap loads, keys sent by xdotool through the
// server's keyboard (XTEST, keycodes as a keyboard sends them), and xclip
// as the other program on the clipboard. Every step waits on what the
// program does (a file written, the clipboard's text, a line on stderr, a
// screenshot); the bounds only turn a hang into a failure.
#include "settings/settings.h"
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"
#include "tests/ordinary_user.h"

#include <gtest/gtest.h>

#include "tests/x11_test_util.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

using std::chrono::seconds;
constexpr seconds kBound(120);  // start-up under emulation on a loaded machine
constexpr int kWidth = 640, kHeight = 480;

// Keycodes of an evdev keyboard (Xvfb's): the right Alt key, the keypad's 5.
const std::string kRightAlt = "108", kKeypad5 = "84";
const std::string kScript = "(x,y)\r\nx*y\r\n";
const std::string kBom = "\xEF\xBB\xBF";

// Line ends as the editor saves them.
std::string crlf(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\n') o += '\r';
    o += c;
  }
  return o;
}

struct DesktopOnX : ::testing::Test {
  pid_t xvfb = -1, prog = -1;
  std::vector<pid_t> tools;
  Display* x = nullptr;
  std::string display, dir, err_path;
  Window win = 0;
  std::vector<std::string> run_as;  // the command the program runs under (another user), or none
  std::string shots;                // where F12 writes: the program's current folder (dir when empty)
  // The test's folder where the program runs as another user: it goes after
  // TearDown has ended the program.
  std::unique_ptr<qp_user_folder> user_folder;

  void TearDown() override {
    for (pid_t& t : tools) qp_end_process(&t, SIGKILL);
    qp_end_process(&prog, SIGKILL);
    if (x) XCloseDisplay(x);
    qp_stop_xvfb(&xvfb);  // the server's end ends what is left on it
  }

  // What the program said on standard error, and how it ended if it has.
  std::string err() {
    std::string end = qp_program_end(prog);
    return test_read_text(err_path) + (end.empty() ? "" : "\n" + end + "\n");
  }

  // Waits for `done` while the program runs (qp_wait_on_program).
  template <class F>
  bool until(F done, seconds bound = kBound) {
    return qp_wait_on_program(prog, bound, done);
  }

  // The X server, with this test's own connection held for its whole run
  // (a server whose last client leaves would reset its keyboard layout).
  bool server(const char* tag) {
    display = qp_start_xvfb(&xvfb);
    if (display.empty()) return false;
    x = XOpenDisplay(display.c_str());
    EXPECT_NE(x, nullptr);
    dir = user_folder ? user_folder->path : qp_temp_dir(tag);
    return x != nullptr;
  }

  // The workbench with default settings and these arguments, copied into
  // dir unless the test has put it there (and standard error beside it,
  // unless the test chose a place); returns once its window takes keys (a
  // screenshot asked with F12 is written) and, with `picture`, shows x*y
  // (the script compiled and runs).
  bool start(const std::vector<std::string>& args, bool picture) {
    std::string exe = dir + "/quixplot";
    if (access(exe.c_str(), X_OK) != 0) exe = qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot");
    EXPECT_NE(exe, "");
    if (err_path.empty()) err_path = exe + ".stderr";
    std::vector<std::string> all = {"/win", "/" + std::to_string(kWidth) + "x" + std::to_string(kHeight)};
    all.insert(all.end(), args.begin(), args.end());
    prog = qp_start_program(exe, all, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}}, err_path, "", run_as);
    EXPECT_GT(prog, 0);
    // x*y colours the lower right quarter (the grid over it is grey).
    bool shown = until([&] {
      win = qp_find_window(x, app_title, QP_MAIN_WINDOW);
      if (!win || !picture) return win != 0;
      for (uint32_t p : qp_window_pixels(x, win, kWidth * 3 / 4, kHeight * 3 / 4, 8, 8))
        if ((p >> 16) != (p & 0xFF)) return true;
      return false;
    });
    EXPECT_TRUE(shown) << (picture ? "the script's picture never showed\n" : "no window\n") << err();
    if (!shown) return false;
    // SDL may make its window anew early on: the keyboard goes to the
    // window there is, until a key arrives.
    bool keys = until([&] {
      win = qp_find_window(x, app_title, QP_MAIN_WINDOW);
      if (win) qp_give_focus(x, win);
      return win && frame_done(seconds(5));
    });
    EXPECT_TRUE(keys) << "no key reached the window\n" << err();
    return keys;
  }

  // The F12 pictures in the folder they go to (numbered on from the last
  // one the program wrote, wherever that was).
  int screenshots() {
    int n = 0;
    DIR* d = opendir((shots.empty() ? dir : shots).c_str());
    while (dirent* e = d ? readdir(d) : nullptr) n += strncmp(e->d_name, "QUIX", 4) == 0;
    if (d) closedir(d);
    return n;
  }

  // Keys and key names as xdotool takes them.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(qp_x_tool(display, args), 0) << "xdotool failed (scripts/install-deps.sh installs it)";
  }

  // The keys, each pressed with the right Alt key held.
  void with_right_alt(const std::vector<std::string>& keys) {
    std::vector<std::string> a = {"keydown", kRightAlt, "key"};
    a.insert(a.end(), keys.begin(), keys.end());
    a.insert(a.end(), {"keyup", kRightAlt});
    xdotool(a);
  }

  void layout(const char* name) {
    ASSERT_EQ(qp_x_tool(display, {"setxkbmap", name}), 0) << "setxkbmap " << name;
  }

  // The frame has run every key sent before: F12's screenshot is taken at
  // the end of a frame.
  bool frame_done(seconds bound = kBound) {
    int before = screenshots();
    xdotool({"key", "F12"});
    return until([&] { return screenshots() > before; }, bound);
  }

  // The code, which a script from the command line that compiles starts
  // without, comes into view.
  bool show_code() {
    xdotool({"key", "F2"});
    return frame_done();
  }

  bool file_becomes(const std::string& path, const std::string& bytes) {
    return until([&] { return test_read_text(path) == bytes; });
  }

  // The pixels of the code window's title row (the window stands at the
  // top left, one pixel of border, 8x12 cells) as far as a title of a few
  // characters reaches.
  std::vector<uint32_t> title_row() { return qp_window_pixels(x, win, 1, 1, 160, 12); }
  // The title row once the window shows one that `wanted` takes and that
  // holds a title: white text over its dark grey shadow on the title bar
  // (the title colour 0xA09080, shaded darker toward the top: 0x888078 at
  // its middle), not the menu that Alt+F opened over it. The screenshot of
  // frame_done() is taken before its frame reaches the window, so the row
  // is waited for, not read after any frame.
  std::vector<uint32_t> title_row_when(const char* what,
                                       const std::function<bool(const std::vector<uint32_t>&)>& wanted) {
    std::vector<uint32_t> row;
    bool shown = until([&] {
      row = title_row();
      auto has = [&](uint32_t c) {
        return std::any_of(row.begin(), row.end(), [&](uint32_t p) { return (p & 0xFFFFFF) == c; });
      };
      return has(0xFFFFFF) && has(0x444444) && has(0x888078) && wanted(row);
    });
    std::string colours;
    for (uint32_t p : std::set<uint32_t>(row.begin(), row.end())) colours += " " + std::to_string(p & 0xFFFFFF);
    EXPECT_TRUE(shown) << "the title row never showed " << what << "; its colours:" << colours << "\n" << err();
    return row;
  }
  // The picture in the lower right quarter (8x8 pixels).
  std::vector<uint32_t> picture() { return qp_window_pixels(x, win, kWidth * 3 / 4, kHeight * 3 / 4, 8, 8); }
  // Most of it is pure blue (a grid line may cross it).
  bool picture_is_blue() {
    int blue = 0;
    for (uint32_t p : picture()) blue += (p & 0xFFFFFF) == 0x0000FF;
    return blue > 32;
  }

  // xclip offers `text` on the clipboard; returns once it owns it.
  bool offer(const std::string& text) {
    std::string file = dir + "/offer" + std::to_string(tools.size()) + ".txt";
    EXPECT_TRUE(qp_spit(file, text));
    Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    Window before = XGetSelectionOwner(x, clipboard);
    tools.push_back(qp_x_tool_start(display, {"xclip", "-quiet", "-selection", "clipboard", "-i", file}));
    return qp_wait_until(kBound, [&] {
      Window now = XGetSelectionOwner(x, clipboard);
      return now != None && now != before;
    });
  }

  // The clipboard's text as another program reads it.
  std::string clipboard() {
    std::string out;
    if (qp_x_tool(display, {"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, &out) != 0) return "<none>";
    return out;
  }
};

#define START_SERVER(tag)                                                  \
  if (!server(tag)) {                                                      \
    if (!HasFailure()) GTEST_SKIP() << "Xvfb cannot be started here";      \
    return;                                                                \
  }

// The AltGr characters of two layouts, typed into a code window and into
// the Save As dialog's name box; the right Alt key of a layout where it is a
// second Alt still opens the menu. The layouts change while the program
// runs, as a desktop's layout switch does.
struct altgr_case {
  const char* layout;
  std::vector<std::string> keys;  // keycodes
  std::string chars;              // what AltGr with them types
  std::string folder, file;       // the chars as a name: folder '\' file
};
const altgr_case kAltGr[] = {
    // 7 8 9 0 ß < + q, and e and n, whose euro sign and quotation mark
    // have no byte: they type nothing and are no Ctrl+E or Ctrl+N either
    {"de", {"16", "17", "18", "19", "20", "94", "35", "24", "26", "57"}, "{[]}\\|~@", "{[]}", "|~@"},
    // 2 3 4 5 6 7 8 9 0 ) =
    {"fr", {"11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21"}, "~#{[|`\\^@]}", "~#{[|`", "^@]}"},
};

TEST_F(DesktopOnX, AltGrTypesItsCharactersAndRightAltOfUsOpensTheMenu) {
  START_SERVER("desk_altgr");
  std::string script = dir + "/m.oc";
  ASSERT_TRUE(qp_spit(script, kScript));
  for (const altgr_case& c : kAltGr) ASSERT_EQ(mkdir((dir + "/" + c.folder).c_str(), 0755), 0);
  layout("us");
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  // us: right Alt is Alt, so right Alt+F opens the File menu and S saves.
  xdotool({"key", "z"});
  with_right_alt({"41"});  // f
  xdotool({"key", "s"});
  ASSERT_TRUE(file_becomes(script, "z" + kScript)) << "right Alt+F, S did not save through the menu\n" << err();

  std::string expect = "z" + kScript;
  for (const altgr_case& c : kAltGr) {
    SCOPED_TRACE(c.layout);
    layout(c.layout);
    // AltGr alone, then with each key, at the start of the script: a menu
    // that opened would take the keys after it.
    xdotool({"key", "ctrl+Home", kRightAlt});
    with_right_alt(c.keys);
    xdotool({"key", "ctrl+s"});
    expect = c.chars + expect;
    ASSERT_TRUE(file_becomes(script, expect)) << test_read_text(script) << "\n" << err();
    // A new window has no name: Ctrl+S asks for one, and the same keys
    // type it ('\\' is the folder separator of the name box).
    xdotool({"key", "ctrl+n", "ctrl+s"});
    with_right_alt(c.keys);
    xdotool({"key", "Return"});
    std::string saved = dir + "/" + c.folder + "/" + c.file + ".oc";
    ASSERT_TRUE(file_becomes(saved, "")) << "no " << saved << "\n" << err();
    // File>Close (left Alt+F, C) closes it; the script's window is the
    // active one again.
    xdotool({"key", "alt+f", "c"});
  }
}

// The clipboard speaks UTF-8 with LF line ends to other programs; the
// program's own text comes back byte for byte.
TEST_F(DesktopOnX, ClipboardTextIsUtf8BothWays) {
  START_SERVER("desk_utf8");
  std::string script = dir + "/m.oc";
  const std::string text = "// e\xe9 deg\xb0 \x01\x7f\x80\x9f\xa0\xff\r\n" + kScript;
  ASSERT_TRUE(qp_spit(script, text));
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  // Select All, Copy: another program reads UTF-8 with LF.
  xdotool({"key", "ctrl+" + kKeypad5, "ctrl+c"});
  const std::string out = "// e\xc3\xa9 deg\xc2\xb0 \x01\x7f\xc2\x80\xc2\x9f\xc2\xa0\xc3\xbf\n(x,y)\nx*y\n";
  ASSERT_TRUE(until([&] { return clipboard() == out; })) << clipboard() << "\n" << err();
  // Pasted back at the end: the same bytes again.
  xdotool({"key", "ctrl+End", "ctrl+v", "ctrl+s"});
  ASSERT_TRUE(file_becomes(script, text + text)) << test_read_text(script) << "\n" << err();

  // Other programs' text: each UTF-8 character as its single byte, a
  // character without one left out as typing leaves it out, a byte-order
  // mark no part of the text, every line end a line break.
  const struct { std::string in, saved; } cases[] = {
      {"e\xc3\xa9 deg\xc2\xb0 x\xc3\x97", "e\xe9 deg\xb0 x\xd7"},
      {kBom + "5\xe2\x82\xac = \xe2\x80\x9e" "5 euro\xe2\x80\x9c\n", "5 = 5 euro\r\n"},
      {"a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_TRUE(offer(c.in));
    xdotool({"key", "ctrl+" + kKeypad5, "ctrl+v", "ctrl+s"});
    ASSERT_TRUE(file_becomes(script, c.saved)) << test_read_text(script) << "\n" << err();
  }
}

// A text large enough that its owner hands it over in parts (1 MiB and
// more: X's INCR transfer) is pasted whole, and loaded whole by /clip, where
// its byte-order mark is no part of the script: it compiles.
TEST_F(DesktopOnX, LargeClipboardTextIsReadWhole) {
  START_SERVER("desk_large");
  std::string big = "(x,y)\nx*y\n";
  for (int i = 0; big.size() < 1100000; i++) {
    char line[80];
    snprintf(line, sizeof line, "// line %06d of a text that goes over in parts\n", i);
    big += line;
  }
  std::string script = dir + "/m.oc";
  ASSERT_TRUE(qp_spit(script, kScript));
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  ASSERT_TRUE(offer(big));
  xdotool({"key", "ctrl+" + kKeypad5, "ctrl+v", "ctrl+s"});
  ASSERT_TRUE(file_becomes(script, crlf(big))) << test_read_text(script).size() << " bytes saved\n" << err();

  qp_end_process(&prog, SIGKILL);
  ASSERT_TRUE(offer(kBom + big));
  if (!start({"/clip"}, true)) return;
  // The window has no name: Ctrl+S asks for one.
  xdotool({"key", "F2", "ctrl+s"});
  xdotool({"type", "c"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(file_becomes(dir + "/c.oc", crlf(big))) << test_read_text(dir + "/c.oc").size() << " bytes saved\n"
                                                       << err();
}

// A clipboard whose owner never answers: the paste gives up after its
// bound, says so, and the text and its selection stay.
TEST_F(DesktopOnX, UnreadableClipboardChangesNothing) {
  START_SERVER("desk_silent");
  std::string script = dir + "/m.oc";
  ASSERT_TRUE(qp_spit(script, kScript));
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  // This test's own window owns the clipboard and reads no request.
  Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
  XSetSelectionOwner(x, clipboard, owner, CurrentTime);
  ASSERT_EQ(XGetSelectionOwner(x, clipboard), owner);
  // Select All, Paste; then Shift+Up takes the last line out of the
  // selection that is still there (the whole text), and typing replaces
  // the rest. The keys wait in the server's queue while the paste waits.
  xdotool({"key", "ctrl+" + kKeypad5, "ctrl+v", "shift+Up", "z", "ctrl+s"});
  ASSERT_TRUE(file_becomes(script, "zx*y\r\n")) << test_read_text(script) << "\n" << err();
  EXPECT_NE(err().find("The clipboard's text could not be read: its owner did not answer."), std::string::npos)
      << err();
}

// A script that begins with a UTF-8 byte-order mark compiles; saving after
// an edit keeps the mark, and after the edit's undo the file has its bytes
// again.
TEST_F(DesktopOnX, ByteOrderMarkScriptCompilesAndIsSavedByteForByte) {
  START_SERVER("desk_bom");
  std::string script = dir + "/m.oc";
  ASSERT_TRUE(qp_spit(script, kBom + kScript));
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  xdotool({"key", "z", "ctrl+s"});
  ASSERT_TRUE(file_becomes(script, kBom + "z" + kScript)) << test_read_text(script) << "\n" << err();
  xdotool({"key", "ctrl+z", "ctrl+s"});
  ASSERT_TRUE(file_becomes(script, kBom + kScript)) << test_read_text(script) << "\n" << err();
}

}  // namespace

namespace {

// Save As with "Übung2.oc" typed on a German keyboard: the file gets the
// name in UTF-8, and its title is drawn as the Latin-1 text "Übung2.oc",
// pixel for pixel as the title of a file whose name is that Latin-1 text
// (which the 8-bit fonts draw byte for byte).
TEST_F(DesktopOnX, AnUmlautTypedOnAGermanLayoutNamesTheFileInUtf8AndTheTitleShowsIt) {
  START_SERVER("desk_names");
  ASSERT_TRUE(qp_spit(dir + "/m.oc", kScript));
  ASSERT_EQ(mkdir((dir + "/L").c_str(), 0755), 0);
  const std::string other = "(x,y,&r,&g,&b)\r\nr=0; g=0; b=255;\r\n";  // blue, and the same title row
  ASSERT_TRUE(qp_spit(dir + "/L/\xDC" "bung2.oc", other));
  layout("de");
  if (!start({"m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();
  std::vector<uint32_t> title_m = title_row_when("m.oc's title", [](const std::vector<uint32_t>&) { return true; });
  // File>Save As (left Alt+F, A): the proposal is selected, the name typed
  // replaces it.
  xdotool({"key", "alt+f", "a"});
  xdotool({"type", "\xC3\x9C" "bung2.oc"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(file_becomes(dir + "/\xC3\x9C" "bung2.oc", kScript)) << err();
  EXPECT_EQ(test_read_text(dir + "/\xDC" "bung2.oc"), "<missing>");
  EXPECT_EQ(test_read_text(dir + "/bung2.oc"), "<missing>");
  std::vector<uint32_t> title_utf8 = title_row_when("a new title", [&](const std::vector<uint32_t>& row) { return row != title_m; });
  // File>Open: into L, Down to its file, Enter; its own picture shows (and
  // its folder becomes current).
  shots = dir + "/L";
  xdotool({"key", "ctrl+l"});
  xdotool({"type", "L"});
  xdotool({"key", "Return", "Down", "Return"});
  ASSERT_TRUE(until([&] { return picture_is_blue(); })) << err();
  title_row_when("the saved file's title", [&](const std::vector<uint32_t>& row) { return row == title_utf8; });
}

// As a user (not root, who reads every folder): File>Open leaves a folder
// that is deleted while it is shown and one that cannot be read, both by
// [..]; and at exit, the settings file beside the program, whose folder the
// user may not write, is said on standard error, the old file kept whole.
TEST_F(DesktopOnX, NoFolderIsADeadEndAndAnUnwritableSettingsFileIsSaid) {
  if (!qp_ordinary_user_usable()) GTEST_SKIP() << "only root here, and no setpriv to run the program as another user";
  user_folder = std::make_unique<qp_user_folder>("desk_user");
  ASSERT_TRUE(qp_user_launcher(*user_folder, &run_as));
  START_SERVER("desk_user");
  bool root = geteuid() == 0;
  // The program in a folder of its own, which the user may not write; what
  // it says goes beside that folder.
  dir += "/program";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_NE(qp_copy_program(QP_QUIXPLOT_BIN, dir, "quixplot"), "");
  err_path = user_folder->path + "/quixplot.stderr";
  std::string work = dir + "/work", gone = work + "/gone", locked = dir + "/locked";
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  ASSERT_EQ(chmod(work.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(gone.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  ASSERT_TRUE(qp_spit(work + "/m.oc", kScript));
  ASSERT_TRUE(qp_spit(dir + "/ok.oc", "(x,y,&r,&g,&b)\r\nr=0; g=0; b=255;\r\n"));
  const std::string ini = "[QUIXPLOT]\r\nshowcode=0\r\n";  // written back at exit: the code is shown then
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", ini));
  // The program's folder: readable, not writable (as another user: root's
  // 0755; as this user: 0555); the locked folder readable by nobody but root.
  ASSERT_EQ(chmod(dir.c_str(), root ? 0755 : 0555), 0);
  if (!root) { ASSERT_EQ(chmod(locked.c_str(), 0), 0); }
  shots = work;  // the script's folder becomes current
  if (!start({work + "/m.oc"}, true)) return;
  ASSERT_TRUE(show_code()) << err();

  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, gone.c_str(), IN_CLOSE_NOWRITE), 0);
  // Into "gone"; it goes once the dialog has read it.
  xdotool({"key", "ctrl+l"});
  xdotool({"type", "gone"});
  xdotool({"key", "Return"});
  bool read = until([&] { return qp_folder_was_read(watch); });
  close(watch);
  ASSERT_TRUE(read) << "the dialog never read the folder\n" << err();
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  // [..] (Home selects it), then the locked folder, [..] again, and a file
  // there: its blue picture shows only if both ways out were taken.
  xdotool({"key", "Home", "Return"});
  xdotool({"type", "../locked"});
  xdotool({"key", "Return", "Home", "Return"});
  xdotool({"type", "ok.oc"});
  xdotool({"key", "Return"});
  EXPECT_TRUE(until([&] { return picture_is_blue(); })) << err();

  // The close request ends the program; the settings cannot be written.
  kill(prog, SIGTERM);
  int status = 0;
  ASSERT_TRUE(qp_wait_program(prog, 120000, &status)) << err();
  prog = -1;
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  std::string line = "quixplot: settings not saved: " + std::string(real) + "/quixplot.ini: Permission denied\n";
  EXPECT_NE(err().find(line), std::string::npos) << err();
  EXPECT_EQ(test_read_text(dir + "/quixplot.ini"), ini);
}

}  // namespace
