// Script files through the menu and real key events: Save As and Open round
// trips (CR LF on disk; LF-only files and tabs on loading), the clipboard and
// named-pipe sources, failed saves, the save questions of Open, Close and
// Exit, Make standalone EXE, and the dialog drawn inside the window.
#include "menu_fixture.h"
#include "tests/dialog_picture.h"
#include "tests/full_disk.h"

#include <fcntl.h>
#include <thread>

namespace {

struct Files : Menu {
  int begins = 0, ends = 0, audio_begins = 0, audio_ends = 0;
  static Files *me;
  void SetUp() override {
    Menu::SetUp();
    me = this;
    ide_host.modal_begin = [](int a) { me->begins++; me->audio_begins += a; };
    ide_host.modal_end = [](int a) { me->ends++; me->audio_ends += a; };
    snprintf(program_folder, sizeof program_folder, "%s/", tmp.c_str());
  }
  void choose(const char *label) {
    int r = row(label);
    ASSERT_GE(r, 0);
    press(SDL_SCANCODE_ESCAPE);
    menu_open = r;
    press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(menu_open, -1);
  }
  void answer_dialogs(std::vector<std::string> names) {
    static std::vector<std::string> keep;
    keep = names;
    static std::vector<const char *> p;
    p.clear();
    for (auto &s : keep) p.push_back(s.c_str());
    file_dialog_script(p.data(), (int)p.size());
  }
  // File>Exit runs the application's exit command; an exit that went
  // through counts in `exits` and is taken back.
  static inline int exits;
  static void count_exits() {
    exits = 0;
    app_quitting = 0;
    ide_host.exit_command = [] {
      int go_on = 1;
      app_exit_command(&go_on);
      if (go_on && app_quitting) exits++;
      app_quitting = 0;
    };
  }
  void answer_boxes(std::vector<int> r) {
    static std::vector<int> keep;
    keep = r;
    plat_message_box_script(keep.data(), (int)keep.size());
  }
};
Files *Files::me;

TEST_F(Files, SaveAsThenOpenRoundTrip) {
  set_text("(x,y)\r   x*y\r\r//end");
  win()->unsaved = 1;
  std::string p = tmp + "/round.oc";
  answer_dialogs({p});
  choose("Save _As");
  EXPECT_EQ(test_read_text(p), "(x,y)\r\n   x*y\r\n\r\n//end");
  EXPECT_EQ(win()->unsaved, 0);
  EXPECT_STREQ(win()->path, p.c_str());
  EXPECT_STREQ(ide_file_dialog_last_title(), "SAVE OC file...");
  EXPECT_EQ(audio_begins, 1);
  EXPECT_EQ(audio_ends, 1);
  // Another window opens it again: the same text, named, compiled anew.
  choose("_New");
  ASSERT_EQ(code_window_count(), 2);
  answer_dialogs({p});
  script_loaded = 0;
  choose("_Open .OC");
  EXPECT_STREQ(ide_file_dialog_last_title(), "LOAD OC file...");
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), tmp + "/round.oc");
  EXPECT_EQ(text(), "(x,y)\r   x*y\r\r//end");
  EXPECT_STREQ(win()->path, p.c_str());
  EXPECT_STREQ(win()->title, "round.oc");
  EXPECT_EQ(win()->title_colour, 0xA09080);
  EXPECT_EQ(win()->unsaved, 0);
  EXPECT_EQ(win()->cursor, 0);
  EXPECT_TRUE(win()->flags & CODE_WINDOW_COMPILE_REQUEST);
  EXPECT_EQ(script_loaded, 1);
  EXPECT_STREQ(last_file_name, p.c_str());
  EXPECT_STREQ(snd_dialog_name, p.c_str());
  EXPECT_STREQ(pic_dialog_name, p.c_str());
  EXPECT_STREQ(capture_file_name, p.c_str());
  // Ctrl+S writes it back unchanged.
  ctrl_letter('s');
  mframe();
  EXPECT_EQ(test_read_text(p), "(x,y)\r\n   x*y\r\n\r\n//end");
}

TEST_F(Files, LineEndsAndTabsOnLoading) {
  struct { const char *disk, *text; } cases[] = {
      {"a\nb\n", "a\rb\r"},          {"a\r\nb", "a\rb"},      {"a\r\r\nb", "a\r\rb"},
      {"a\rb", "a\rb"},              {"\tx\t", "   x   "},    {"", ""},
      {"x\r\n\ny", "x\r\ry"},
  };
  for (auto &c : cases) {
    std::string p = tmp + "/le.oc";
    spit(p, c.disk);
    ASSERT_EQ(code_window_load_text(p.c_str()), 1);
    EXPECT_EQ(text(), c.text) << c.disk;
    EXPECT_EQ(win()->length, (int)strlen(c.text));
    EXPECT_EQ(win()->text[win()->length], 0);
  }
  // A long file with LF ends and tabs: the same lines, every tab 3 blanks.
  std::string disk, want;
  for (int i = 0; i < 3000; i++) {
    disk += "\tline " + std::to_string(i) + "\n";
    want += "   line " + std::to_string(i) + "\r";
  }
  spit(tmp + "/long.oc", disk);
  ASSERT_EQ(code_window_load_text((tmp + "/long.oc").c_str()), 1);
  EXPECT_EQ(text(), want);
}

// A file whose size the system gives as 0 though it holds text (the files
// of /proc) is read to its end.
TEST_F(Files, AFileIsReadToItsEndWhateverSizeItShows) {
  struct stat st;
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  ASSERT_EQ(code_window_load_text("/proc/self/status"), 1);
  EXPECT_EQ(text().substr(0, 5), "Name:");
  EXPECT_NE(text().find("\rPid:"), std::string::npos);
  EXPECT_FALSE(win()->unsaved);
}

TEST_F(Files, MissingFileChangesNothingButTheKind) {
  set_text("keep");
  win()->kind = KIND_HELP;
  snprintf(win()->path, sizeof win()->path, "old.oc");
  EXPECT_EQ(code_window_load_text((tmp + "/missing.oc").c_str()), 0);
  EXPECT_EQ(text(), "keep");
  EXPECT_STREQ(win()->path, "old.oc");
  EXPECT_EQ(win()->kind, KIND_SCRIPT);
}

TEST_F(Files, LoadingFromAnotherFolderMakesItCurrent) {
  std::string sub = tmp + "/sub";
  mkdir(sub.c_str(), 0755);
  spit(sub + "/s.oc", "()");
  ASSERT_EQ(code_window_load_text((sub + "/s.oc").c_str()), 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char real[4096];
  ASSERT_NE(realpath(sub.c_str(), real), nullptr);
  EXPECT_STREQ(cwd, real);
}

TEST_F(Files, ClipboardLoadsWithoutAPathSoSaveAsks) {
  ASSERT_EQ(plat_clipboard_set("(x)\nsin(x)"), 0);
  snprintf(win()->path, sizeof win()->path, "was.oc");
  ASSERT_EQ(code_window_load_text("\\\\.\\CLIP\\"), 1);
  EXPECT_EQ(text(), "(x)\rsin(x)");
  EXPECT_STREQ(win()->path, "");
  int dialogs = ide_file_dialog_count();
  answer_dialogs({""});  // the Save As that Save opens is cancelled
  choose("_Save .OC");
  EXPECT_EQ(ide_file_dialog_count(), dialogs + 1);
}

// "\\.\pipe\PATH" reads a FIFO at PATH to its end; nothing is run.
TEST_F(Files, NamedPipeIsReadAsAFile) {
  std::string fifo = tmp + "/script.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string s;
    for (int i = 0; i < 2000; i++) s += "line" + std::to_string(i) + "\n";
    size_t at = 0;
    while (at < s.size()) {
      ssize_t n = write(fd, s.data() + at, s.size() - at);
      if (n <= 0) break;
      at += (size_t)n;
    }
    close(fd);
  });
  // The writer ends the read by closing its end; the silence limit only has
  // to outlast the time a loaded machine takes to start it.
  int saved = ide_pipe_wait_ms;
  ide_pipe_wait_ms = 60000;
  std::string name = "\\\\.\\pipe\\" + fifo;
  int ok = code_window_load_text(name.c_str());
  writer.join();
  ide_pipe_wait_ms = saved;
  ASSERT_EQ(ok, 1);
  std::string want;
  for (int i = 0; i < 2000; i++) want += "line" + std::to_string(i) + "\r";
  EXPECT_EQ(text(), want);
  EXPECT_STREQ(win()->path, "");
  EXPECT_TRUE(win()->flags & CODE_WINDOW_COMPILE_REQUEST);
  // A plain file works the same way, with backslashes in its name.
  spit(tmp + "/plain.txt", "p\r\nq");
  std::string back = "\\\\.\\Pipe\\" + tmp + "\\plain.txt";
  ASSERT_EQ(code_window_load_text(back.c_str()), 1);
  EXPECT_EQ(text(), "p\rq");
}

// A FIFO nobody writes to does not hang the editor; one whose writer stalls
// keeps what it sent.
TEST_F(Files, SilentPipeEndsTheRead) {
  set_text("keep");
  std::string fifo = tmp + "/silent.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int saved = ide_pipe_wait_ms;
  ide_pipe_wait_ms = 200;
  std::string name = "\\\\.\\pipe\\" + fifo;
  double t0 = plat_seconds();
  EXPECT_EQ(code_window_load_text(name.c_str()), 0);
  EXPECT_LT(plat_seconds() - t0, 5.0);
  EXPECT_EQ(text(), "keep");
  // A writer that has sent its part and then says nothing while the read
  // goes on: the data waits in the pipe before the read starts, so no
  // thread has to be scheduled in time.
  int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "part\n", 5), 5);
  EXPECT_EQ(code_window_load_text(name.c_str()), 1);
  close(writer);
  ide_pipe_wait_ms = saved;
  EXPECT_EQ(text(), "part\r");
}

TEST_F(Files, NamedPipeNeverRunsAnything) {
  set_text("keep");
  std::string marker = tmp + "/ran";
  const char *names[] = {"\\\\.\\pipe\\", "\\\\.\\pipe\\echo x > ran", "\\\\.\\pipe\\;touch ran",
                         "\\\\.\\pipe\\|touch ran", "\\\\.\\pipe\\$(touch ran)"};
  ASSERT_EQ(chdir(tmp.c_str()), 0);
  for (const char *n : names) EXPECT_EQ(code_window_load_text(n), 0) << n;
  // A folder is no pipe.
  std::string dir = "\\\\.\\pipe\\" + tmp;
  EXPECT_EQ(code_window_load_text(dir.c_str()), 0);
  EXPECT_EQ(text(), "keep");
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// A fitting window widens at once to the longer title its new name gives.
TEST_F(Files, SaveAsWidensAFittingWindowToItsNewTitle) {
  set_text("(x,y)\r x*y");
  ide_host.program_present = 1;
  win()->fit = 1;
  code_window_fit(win());
  int before = win()->x1 - win()->x0, cw, ch;
  ide_cell_size(&cw, &ch);
  answer_dialogs({tmp + "/a_much_longer_name_than_before.oc"});
  choose("Save _As");
  EXPECT_STREQ(win()->title, "a_much_longer_name_than_before.oc");
  EXPECT_GT(win()->x1 - win()->x0, before);
  EXPECT_GE(win()->x1 - win()->x0, cw * (int)strlen(win()->title));
}

TEST_F(Files, FailedSaveIsNeverReportedAsSaved) {
  set_text("precious");
  win()->unsaved = 1;
  ide_host.program_present = 1;
  snprintf(win()->title, sizeof win()->title, "compiled");
  // A device is no file to replace; the box names it and says so.
  answer_boxes({PLAT_ID_OK});
  answer_dialogs({"/dev/full"});
  choose("Save _As");
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Error writing file!\n/dev/full\nNot a regular file");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(win()->unsaved, 1);
  // The window has the new name, and its title shows it at once.
  EXPECT_STREQ(win()->path, "/dev/full");
  EXPECT_STREQ(win()->title, "full");
  // A folder that does not exist.
  std::string bad = tmp + "/no/such/folder/x.oc";
  snprintf(win()->path, sizeof win()->path, "%s", bad.c_str());
  answer_boxes({PLAT_ID_OK});
  EXPECT_EQ(file_save(0), 0);
  EXPECT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(win()->unsaved, 1);
  // The save question of Close: Yes, the save fails, the window stays.
  choose("_New");
  set_text("second");
  win()->unsaved = 1;
  snprintf(win()->path, sizeof win()->path, "%s", bad.c_str());
  answer_boxes({PLAT_ID_YES, PLAT_ID_OK});
  choose("_Close window");
  EXPECT_EQ(plat_message_box_count(), 2);
  EXPECT_EQ(code_window_count(), 2);
  EXPECT_EQ(text(), "second");
}

// A save onto a full disk: the error box, the window still unsaved, and the
// file on disk the old text byte for byte. A standalone program that cannot
// be written leaves an old file of that name whole too. With room again the
// same Ctrl+S goes through.
TEST_F(Files, SaveOntoAFullDiskKeepsTheOldFile) {
  full_disk disk;
  disk.make(tmp + "/small", 64 * 1024);
  std::string p = disk.dir + "/big.oc", exe = disk.dir + "/prog";
  std::string old;
  for (int i = 0; old.size() < 12288; i++) old += "x = x + " + std::to_string(i % 10) + ";\r\n";
  old.resize(12288);
  spit(p, old);
  spit(exe, "old program");
  ASSERT_EQ(code_window_load_text(p.c_str()), 1);
  disk.fill();
  type("//zz");
  mframe();
  code_window_compile_request(nullptr);  // the frame's recompile step marks the change
  EXPECT_EQ(win()->unsaved, 1);
  answer_boxes({PLAT_ID_OK});
  ctrl_letter('s');
  mframe();
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Error writing file!\n" + p + "\nNo space left on device");
  EXPECT_EQ(win()->unsaved, 1);
  answer_boxes({PLAT_ID_OK});
  make_standalone_exe(exe.c_str());
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Error writing file!\n" + exe + "\nNo space left on device");
  disk.release();
  EXPECT_EQ(test_read_text(p), old);
  EXPECT_EQ(test_read_text(exe), "old program");
  EXPECT_EQ(qp_dir_entries(disk.dir), 2);  // no temporary file left behind
  ctrl_letter('s');
  mframe();
  EXPECT_EQ(win()->unsaved, 0);
  EXPECT_EQ(test_read_text(p), "//zz" + old);
}

// A NUL byte in a script file loads as a blank: the text after it is there,
// and saving writes it all back.
TEST_F(Files, ANulByteDoesNotCutTheScript) {
  std::string p = tmp + "/nul.oc";
  static const char disk[] = "(x)\r\nx\0y\r\n// after the NUL\r\n";
  spit(p, std::string(disk, sizeof disk - 1));
  ASSERT_EQ(code_window_load_text(p.c_str()), 1);
  EXPECT_EQ(text(), "(x)\rx y\r// after the NUL\r");
  ASSERT_EQ(code_window_save_text(p.c_str()), 1);
  EXPECT_EQ(test_read_text(p), "(x)\r\nx y\r\n// after the NUL\r\n");
}

TEST_F(Files, SaveQuestionAtClose) {
  std::string p = tmp + "/close.oc";
  set_text("one");
  win()->unsaved = 1;
  snprintf(win()->path, sizeof win()->path, "%s", p.c_str());
  answer_boxes({PLAT_ID_YES});
  choose("_Close window");
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Save changes to " + p + "?");
  EXPECT_STREQ(plat_message_box_caption(0), app_title);
  EXPECT_EQ(test_read_text(p), "one");
  EXPECT_EQ(text(), "");  // the only window is emptied
  // The question without audio around the box.
  EXPECT_EQ(audio_begins, 0);
  // Two windows without a path: "active window"; Cancel keeps it.
  choose("_New");
  set_text("two");
  win()->unsaved = 1;
  win()->path[0] = 0;
  answer_boxes({PLAT_ID_CANCEL});
  choose("_Close window");
  EXPECT_STREQ(plat_message_box_text(0), "Save changes to active window?");
  EXPECT_EQ(code_window_count(), 2);
  // No: closed without saving.
  answer_boxes({PLAT_ID_NO});
  choose("_Close window");
  EXPECT_EQ(code_window_count(), 1);
  // Alone without a path: "Save changes?"; Yes opens Save As.
  set_text("three");
  win()->unsaved = 1;
  std::string q = tmp + "/three.oc";
  answer_boxes({PLAT_ID_YES});
  answer_dialogs({q});
  choose("_Close window");
  EXPECT_STREQ(plat_message_box_text(0), "Save changes?");
  EXPECT_EQ(test_read_text(q), "three");
}

// File>Exit runs the application's exit command, which asks for every
// changed window; Cancel, or a save that fails, aborts the exit.
TEST_F(Files, SaveQuestionsAtExit) {
  count_exits();
  std::string a = tmp + "/a.oc";
  set_text("A");
  snprintf(win()->path, sizeof win()->path, "%s", a.c_str());
  win()->unsaved = 1;
  choose("_New");
  set_text("B");
  win()->unsaved = 1;
  // Cancel at the first question aborts the exit.
  answer_boxes({PLAT_ID_CANCEL});
  choose("E_xit");
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(plat_message_box_count(), 1);
  // No for the new window, Yes for the named one: saved, and the exit goes on.
  answer_boxes({PLAT_ID_NO, PLAT_ID_YES});
  choose("E_xit");
  EXPECT_EQ(exits, 1);
  ASSERT_EQ(plat_message_box_count(), 2);
  EXPECT_EQ(std::string(plat_message_box_text(1)), "Save changes to " + a + "?");
  EXPECT_STREQ(plat_message_box_caption(1), app_title);
  EXPECT_EQ(test_read_text(a), "A");
  // A failed save stops the exit.
  for (code_window *w = code_window_list.next; w != &code_window_list; w = w->next) {
    w->unsaved = 1;
    snprintf(w->path, sizeof w->path, "/dev/full");
    w->disk = plat_file_stamp{};  // a name given by hand, not a file loaded
  }
  answer_boxes({PLAT_ID_YES, PLAT_ID_OK, PLAT_ID_YES, PLAT_ID_OK});
  choose("E_xit");
  EXPECT_EQ(exits, 1);
  EXPECT_STREQ(plat_message_box_text(1), "Error writing file!\n/dev/full\nNot a regular file");
  // Drop the close request the successful exit posted.
  SDL_PumpEvents();
  drain();
}

// Keys come in batches when a frame is slow: an edit and a command that
// asks about unsaved text can be taken in one frame, before the recompile
// step has looked at the change. The command sees the edit all the same, and
// a save that holds it leaves nothing unsaved behind.
TEST_F(Files, AnEditAndACommandInOneFrame) {
  std::string p = tmp + "/batch.oc";
  set_text("(x)\rx");
  snprintf(win()->path, sizeof win()->path, "%s", p.c_str());
  ASSERT_EQ(code_window_save_text(p.c_str()), 1);
  code_window_compile_request(nullptr);
  // Typed and saved in one frame: the file holds the key; the recompile
  // step compiles it and marks nothing unsaved.
  type("y");
  ctrl_letter('s');
  mframe();
  EXPECT_EQ(test_read_text(p), "y(x)\r\nx");
  EXPECT_NE(code_window_compile_request(nullptr), nullptr);
  EXPECT_FALSE(code_window_unsaved(win()));
  // Typed, then Open in one frame: the question comes first (Cancel keeps
  // the text); a load after No leaves the loaded text saved.
  auto saved = [&] {
    ASSERT_EQ(code_window_save_text(p.c_str()), 1);
    code_window_compile_request(nullptr);
  };
  saved();
  type("z");
  answer_boxes({PLAT_ID_CANCEL});
  answer_dialogs({""});  // should the question not come, the dialog is cancelled
  choose("_Open .OC");
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Save changes to " + p + "?");
  EXPECT_EQ(text(), "yz(x)\rx");
  answer_boxes({PLAT_ID_NO});
  answer_dialogs({p});
  choose("_Open .OC");
  EXPECT_EQ(text(), "y(x)\rx");
  code_window_compile_request(nullptr);
  EXPECT_FALSE(code_window_unsaved(win()));
  // Typed, then another window brought to the front in that frame: the
  // exit still asks for the edited one.
  count_exits();
  saved();
  code_window *edited = win();
  choose("_New");
  code_window *other = win();
  code_window_move_to_front(edited);
  active_code_window = edited;
  type("w");
  mframe();
  code_window_move_to_front(other);
  active_code_window = other;
  code_window_compile_request(nullptr);
  answer_boxes({PLAT_ID_CANCEL});
  choose("E_xit");
  EXPECT_EQ(exits, 0);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(std::string(plat_message_box_text(0)), "Save changes to " + p + "?");
}

TEST_F(Files, CancelledOpenQuestionRestoresAudio) {
  set_text("dirty");
  win()->unsaved = 1;
  int dialogs = ide_file_dialog_count();
  answer_boxes({PLAT_ID_CANCEL});
  choose("_Open .OC");
  EXPECT_EQ(ide_file_dialog_count(), dialogs);
  EXPECT_EQ(audio_begins, 1);
  EXPECT_EQ(audio_ends, 1);
  EXPECT_EQ(text(), "dirty");
  // No: the new script replaces the text.
  std::string p = tmp + "/new.oc";
  spit(p, "fresh");
  answer_boxes({PLAT_ID_NO});
  answer_dialogs({p});
  choose("_Open .OC");
  EXPECT_EQ(text(), "fresh");
  // A cancelled dialog changes nothing.
  answer_dialogs({""});
  choose("_Open .OC");
  EXPECT_EQ(text(), "fresh");
  EXPECT_EQ(begins, ends);
}

TEST_F(Files, MakeStandaloneKeepsTheScriptName) {
  used_file_registry_clear();
  std::string p = tmp + "/prog.oc";
  set_text("()");
  snprintf(win()->path, sizeof win()->path, "%s", p.c_str());
  snprintf(last_file_name, sizeof last_file_name, "%s", p.c_str());
  answer_dialogs({tmp + "/prog"});
  choose("Make standalone _EXE");
  std::string made = test_read_text(tmp + "/prog");
  ASSERT_GT(made.size(), 20u);
  EXPECT_EQ(made.substr(made.size() - 14), std::string("main.oc\0\2\0\0\0()", 14));
  EXPECT_STREQ(ide_file_dialog_last_title(), "MAKE STANDALONE EXE file...");
  EXPECT_EQ(std::string(ide_file_dialog_last_initial()), tmp + "/prog.exe");
  EXPECT_STREQ(win()->path, p.c_str());
  choose("_Save .OC");
  EXPECT_EQ(test_read_text(p), "()");
}

// The dialog drawn in the window, answered by real key events.
TEST_F(Files, DrawnSaveDialogTakesATypedName) {
  spit(tmp + "/exists.oc", "x");
  ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
  type("fresh.oc");
  tap(SDL_SCANCODE_RETURN);
  char out[260];
  qp_dialog_picture seen(640, 480);
  int ok = ide_file_dialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITE_PROMPT, "SAVE OC file...",
                           "*.OC|*.oc|All files (*.*)|*.*", "", tmp.c_str(), out, sizeof out);
  ASSERT_EQ(ok, 1);
  char real[4096];
  ASSERT_NE(realpath(tmp.c_str(), real), nullptr);
  EXPECT_EQ(std::string(out), std::string(real) + "/fresh.oc");
  // It was drawn into the window: the title bar and the box were on screen.
  int bar = 0, box = 0;
  for (uint32_t p : seen.last) {
    bar += (p & 0xFFFFFF) == 0x404880;
    box += (p & 0xFFFFFF) == 0xE0D8D0;
  }
  EXPECT_GT(bar, 1000);
  EXPECT_GT(box, 10000);
  // The frame loop's target is given back.
  EXPECT_EQ(frame_target.base, base());
  // A name without an extension gets the filter's.
  type("plain");
  tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(ide_file_dialog(FILE_DIALOG_SAVE, "t", "*.OC|*.oc|All files (*.*)|*.*", "", tmp.c_str(), out,
                            sizeof out), 1);
  EXPECT_EQ(std::string(out), std::string(real) + "/plain.oc");
  // Esc cancels.
  tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ide_file_dialog(FILE_DIALOG_SAVE, "t", "*.*|*.*", "", tmp.c_str(), out, sizeof out), 0);
  // Replacing a file asks first; No keeps the dialog open, Esc then ends it.
  answer_boxes({PLAT_ID_NO});
  type("exists.oc");
  tap(SDL_SCANCODE_RETURN);
  tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ide_file_dialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITE_PROMPT, "t", "*.*|*.*", "",
                            tmp.c_str(), out, sizeof out), 0);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_NE(std::string(plat_message_box_text(0)).find("exists.oc already exists"), std::string::npos);
}

// A proposed name is selected when the dialog opens, as in the desktop's
// dialogs: the first character typed (or Backspace, or Delete) replaces it,
// so a full path typed over it is taken as it is; Left, Right, Home and End
// keep it and move the caret for editing.
TEST_F(Files, DrawnDialogSelectsTheProposedName) {
  ASSERT_EQ(initdirectdraw(640, 480, 32), 1);
  char real[4096];
  ASSERT_NE(realpath(tmp.c_str(), real), nullptr);
  std::string here = std::string(real) + "/", other = tmp + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  struct {
    std::vector<SDL_Scancode> keys;  // before the typing
    std::string typed, want;
  } cases[] = {
      {{}, "", here + "prop.oc"},
      {{}, "new.oc", here + "new.oc"},
      {{}, other + "/full.oc", other + "/full.oc"},
      {{SDL_SCANCODE_BACKSPACE}, "b.oc", here + "b.oc"},
      {{SDL_SCANCODE_DELETE}, "d.oc", here + "d.oc"},
      {{SDL_SCANCODE_LEFT}, "x", here + "xprop.oc"},
      {{SDL_SCANCODE_HOME}, "a", here + "aprop.oc"},
      {{SDL_SCANCODE_END}, "2", here + "prop.oc2"},
      {{SDL_SCANCODE_RIGHT, SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT}, "2", here + "prop2.oc"},
      {{SDL_SCANCODE_END, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_BACKSPACE}, "txt", here + "prop.txt"},
      {{SDL_SCANCODE_HOME, SDL_SCANCODE_DELETE}, "t", here + "trop.oc"},
  };
  for (auto &c : cases) {
    for (SDL_Scancode k : c.keys) tap(k);
    type(c.typed.c_str());
    tap(SDL_SCANCODE_RETURN);
    char out[260];
    ASSERT_EQ(ide_file_dialog(FILE_DIALOG_SAVE, "t", "*.OC|*.oc|All files (*.*)|*.*", "prop.oc", tmp.c_str(), out,
                              sizeof out),
              1)
        << c.typed;
    EXPECT_EQ(std::string(out), c.want) << c.typed;
  }
  // The proposal is drawn selected, in the list's highlight colour: the
  // same dialog without a proposal has the list's highlight alone.
  auto highlight_with = [&](const char *proposal) {
    char out[260];
    tap(SDL_SCANCODE_ESCAPE);
    qp_dialog_picture seen(640, 480);
    EXPECT_EQ(ide_file_dialog(FILE_DIALOG_SAVE, "t", "*.*|*.*", proposal, other.c_str(), out, sizeof out), 0);
    int n = 0;
    for (uint32_t p : seen.last) n += (p & 0xFFFFFF) == 0x000080;
    return n;
  };
  int cell_w, cell_h;
  ide_cell_size(&cell_w, &cell_h);
  EXPECT_GE(highlight_with("prop.oc") - highlight_with(""), 7 * cell_w * cell_h / 2);
}

TEST_F(Files, DrawnOpenDialogPicksFromTheList) {
  spit(tmp + "/b.oc", "b");
  spit(tmp + "/a.oc", "a");
  spit(tmp + "/c.txt", "c");
  mkdir((tmp + "/dir").c_str(), 0755);
  // Entries: "..", "dir" (folders first), then a.oc, b.oc; c.txt is
  // filtered out. Down four times selects b.oc.
  for (int i = 0; i < 4; i++) tap(SDL_SCANCODE_DOWN);
  tap(SDL_SCANCODE_RETURN);
  char out[260];
  int ok = ide_file_dialog(FILE_DIALOG_MUST_EXIST, "LOAD OC file...", "*.OC|*.oc|All files (*.*)|*.*", "",
                           tmp.c_str(), out, sizeof out);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(std::string(path_file_name(out)), "b.oc");
  // A name that does not exist beeps and the dialog stays.
  int beeps = plat_beep_count();
  type("nothere.oc");
  tap(SDL_SCANCODE_RETURN);
  tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(ide_file_dialog(FILE_DIALOG_MUST_EXIST, "t", "*.OC|*.oc", "", tmp.c_str(), out, sizeof out), 0);
  EXPECT_EQ(plat_beep_count(), beeps + 1);
  // A folder's name opens the folder; ".." goes back up.
  spit(tmp + "/dir/inner.oc", "i");
  type("dir");
  tap(SDL_SCANCODE_RETURN);
  type("..");
  tap(SDL_SCANCODE_RETURN);
  type("dir");
  tap(SDL_SCANCODE_RETURN);
  type("inner.oc");
  tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(ide_file_dialog(FILE_DIALOG_MUST_EXIST, "t", "*.OC|*.oc", "", tmp.c_str(), out, sizeof out), 1);
  char real[4096];
  ASSERT_NE(realpath((tmp + "/dir/inner.oc").c_str(), real), nullptr);
  EXPECT_STREQ(out, real);
}

}  // namespace
