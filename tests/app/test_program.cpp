// The quixplot program itself, started through the i386 launcher on SDL's
// offscreen driver: the workbench runs to its message loop and exits cleanly
// when asked to close; a copy under another name with an appended block runs
// its "main.oc" in run-only mode; a block without "main.oc" ends with
// "Load error"; the delivered file carries the example script, which a copy
// under another name runs; a script's speech is heard, and so are the sound
// files of sox and flac that it plays; the program's thread-local storage
// stays small.
#include "tests/app/app_test_util.h"
#include "tests/app/program_spawn.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct run_result {
  int exit_code;   // -1 when killed by a signal
  std::string err;
};

// Starts the program in its folder (qp_start_program); after
// `close_after_ms`, or as soon as `close_when` (when given) returns true,
// sends SIGTERM (the program's close request) unless it has ended by itself.
run_result run_program(const std::string& exe, const std::vector<std::string>& args, int close_after_ms,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       const std::function<bool()>& close_when = nullptr) {
  std::string err_path = exe + ".stderr";
  pid_t pid = qp_start_program(exe, args, env, err_path);
  int status = 0;
  bool done = false;
  for (int waited = 0; !done && waited < close_after_ms; waited += 50) {
    if (waitpid(pid, &status, WNOHANG) == pid) { done = true; break; }
    if (close_when && close_when()) break;
    usleep(50000);
  }
  if (!done) {
    // The program's close runs its exit command; under emulation on a
    // loaded machine starting and closing can take a minute, so only a
    // program that has not ended by far later counts as hanging.
    kill(pid, SIGTERM);
    done = qp_wait_program(pid, 240000, &status);
  }
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run_result r;
  r.exit_code = qp_exit_code(status);
  r.err = test_read_text(err_path);
  return r;
}

std::string copy_program(const std::string& dir, const char* name) {
  std::string out = qp_copy_program(QP_QUIXPLOT_BIN, dir, name);
  EXPECT_NE(out, "") << name;
  return out;
}

TEST(Program, WorkbenchRunsToTheLoopAndClosesCleanly) {
  std::string dir = qp_temp_dir("prog");
  std::string exe = copy_program(dir, "quixplot");
  run_result r = run_program(exe, {"/win", "/320x200"}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Nothing changed and the size option never reaches the settings file.
  EXPECT_EQ(test_read_text(dir + "/quixplot.ini"), "<missing>");
}

// A close request at once, while the program is still starting: it is
// answered in the message loop, like any other.
TEST(Program, CloseRequestDuringStartUpWaitsForTheLoop) {
  std::string dir = qp_temp_dir("prog_early");
  std::string exe = copy_program(dir, "quixplot");
  run_result r = run_program(exe, {"/win", "/320x200"}, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Program, WorkbenchWritesChangedSettingsAtExit) {
  std::string dir = qp_temp_dir("prog2");
  std::string exe = copy_program(dir, "QuixPlot.exe");
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[OTHER]\r\nkeep=1\r\n[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string ini = test_read_text(dir + "/quixplot.ini");
  EXPECT_EQ(ini.substr(0, 31), "[OTHER]\r\nkeep=1\r\n[QUIXPLOT]\r\nxr");
  EXPECT_NE(ini.find("\r\nshowcode=1\r\n"), std::string::npos);
  EXPECT_NE(ini.find("\r\nxres=320\r\n"), std::string::npos);
}

// Script names the program cannot take: a FIFO, whose open would wait for
// a writer while the close signals are still blocked, and a file of
// 2 GiB - 1 bytes, which no text holds. Each is refused at once: the
// program reaches its loop, its box (a line on standard error, headless)
// names the file and says why, and it closes when asked.
TEST(Program, ScriptNamesItCannotTakeAreRefusedAtOnce) {
  std::string dir = qp_temp_dir("prog_refused");
  std::string exe = copy_program(dir, "quixplot");
  ASSERT_EQ(mkfifo((dir + "/fifo.oc").c_str(), 0644), 0);
  ASSERT_TRUE(qp_spit(dir + "/big.oc", ""));
  ASSERT_EQ(truncate((dir + "/big.oc").c_str(), 2147483647), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  const struct {
    const char *name, *reason;
  } cases[] = {{"fifo.oc", "Not a regular file"}, {"big.oc", "File too large"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said = "Error reading file!\n" + std::string(real) + "/" + c.name + "\n" + c.reason;
    run_result r = run_program(exe, {"/win", "/320x200", c.name}, 240000, {},
                               [&] { return test_read_text(exe + ".stderr").find(said) != std::string::npos; });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  }
}

TEST(Program, StandaloneCopyRunsItsMainScriptInRunOnlyMode) {
  std::string dir = qp_temp_dir("standalone");
  std::string exe = dir + "/ifsdemo";
  ASSERT_TRUE(qp_make_standalone(QP_QUIXPLOT_BIN, exe, {{"main.oc", "(x,y)\r\nx*y\r\n"}, {"pic.png", "x"}}));
  // A settings file that would be rewritten (showcode=0) by the workbench.
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos) << r.err;
  EXPECT_EQ(test_read_text(dir + "/quixplot.ini"), "[QUIXPLOT]\r\nshowcode=0\r\nxres=320\r\nyres=200\r\n");
}

TEST(Program, StandaloneBlockWithoutMainScriptIsALoadError) {
  std::string dir = qp_temp_dir("standalone2");
  std::string exe = dir + "/broken";
  ASSERT_TRUE(qp_make_standalone(QP_QUIXPLOT_BIN, exe, {{"other.oc", "x"}}));
  run_result r = run_program(exe, {}, 30000);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Load error"), std::string::npos) << r.err;
}

// Speech from the program itself, started as a user starts it (a script on
// the command line, default settings: Zemscript): "hello" reaches the sound
// card (SDL's disk driver). The speech device's SDL thread is one that SDL
// starts with a 64 KB stack, from which the program's thread-local storage
// is taken first: a program whose thread-local storage does not fit there
// never speaks.
TEST(Program, PlaytextIsHeardFromTheProgram) {
  std::string dir = qp_temp_dir("speech");
  std::string exe = copy_program(dir, "quixplot");
  ASSERT_TRUE(qp_spit(dir + "/hello.oc", "() { playtext(\"hello\"); while (1) { refresh(); } }\r\n"));
  std::string sound = dir + "/speech.raw";
  // espeak-ng speaks 16-bit mono at 22050 Hz.
  auto voiced_seconds = [&]() {
    std::string d = test_read_text(sound);
    return d == "<missing>" ? 0.0 : qp_voiced_seconds(d, 22050);
  };
  // Closed as soon as enough has been said; a program that never speaks is
  // closed after a limit far beyond any start-up.
  run_result r = run_program(exe, {"/win", "/320x200", "hello.oc"}, 120000,
                             {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}},
                             [&]() { return voiced_seconds() >= 0.3; });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GE(voiced_seconds(), 0.3) << "speech bytes: " << test_read_text(sound).size() << "\n" << r.err;
}

// Sound files as sox and flac write them (tests/audio/fixtures, made by its
// make-fixtures.sh): 0.25 s of 440 Hz at -3 dB, 16-bit mono at 22050 Hz, as
// 24- and 32-bit PCM WAV (format tag 1, and sox's default 24-bit
// WAVE_FORMAT_EXTENSIBLE), 16-bit VOC and a FLAC of unknown length. A "()"
// script plays each once in the program itself, started as a user starts it
// (default settings: Zemscript). What reaches the sound card (SDL's disk
// driver, 16-bit stereo at the default 48000 Hz) is the tone: about 12000
// sounding frames at 880 zero crossings a second, neither clipped nor faint.
// A file misread as 16-bit samples plays longer, as full-scale noise; one
// refused plays nothing.
TEST(Program, PlaysoundPlaysTheToneOfWhatSoxAndFlacWrote) {
  const size_t second = 48000 * 4;
  for (const char* name : {"t24.wav", "t32.wav", "ext24.wav", "t16.voc", "t.flac"}) {
    SCOPED_TRACE(name);
    std::string dir = qp_temp_dir("sound");
    std::string exe = copy_program(dir, "quixplot");
    std::string fixture = test_read_text(std::string("../audio/fixtures/") + name);
    ASSERT_NE(fixture, "<missing>");
    ASSERT_TRUE(qp_spit(dir + "/" + name, fixture));
    ASSERT_TRUE(qp_spit(dir + "/play.oc", std::string("() {\n  playsound(\"") + name +
                                              "\");\n  while (1) { refresh(); }\n}\n"));
    std::string sound = dir + "/played.raw";
    // Closed once the card has taken a second of output, the tone and the
    // stream's latency well within it.
    run_result r = run_program(exe, {"/win", "/320x200", "play.oc"}, 120000,
                               {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}},
                               [&]() { return test_read_text(sound).size() >= second; });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string out = test_read_text(sound);
    ASSERT_GE(out.size(), second) << r.err;
    int sounding = 0, crossings = 0, peak = 0, previous = 0;
    for (size_t at = 0; at + 4 <= out.size(); at += 4) {
      int left = (int16_t)qp_le16(out, at);
      if (left == 0) continue;  // silence: before, after, or where a top-up came late
      sounding++;
      peak = std::max(peak, std::abs(left));
      if (previous != 0 && (left < 0) != (previous < 0)) crossings++;
      previous = left;
    }
    EXPECT_NEAR(sounding, 12000, 600);
    EXPECT_NEAR(crossings * 48000.0 / std::max(sounding, 1), 880.0, 80.0);
    EXPECT_GT(peak, 3000);
    EXPECT_LT(peak, 32000);
  }
}

// The program's thread-local storage (its TLS segment, which every thread
// reserves from its own stack) stays small, so that threads which libraries
// start with small stacks can start: SDL's queue audio thread, the speech
// device's, has 64 KB in all. A quarter of that is the bound.
TEST(Program, ThreadLocalStorageLeavesRoomOnSmallThreadStacks) {
  std::string f = test_read_text(QP_QUIXPLOT_BIN);
  ASSERT_GE(f.size(), sizeof(Elf32_Ehdr));
  Elf32_Ehdr eh;
  memcpy(&eh, f.data(), sizeof eh);
  ASSERT_EQ(memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS32);
  uint32_t tls = 0;
  for (int i = 0; i < eh.e_phnum; i++) {
    Elf32_Phdr ph;
    size_t at = eh.e_phoff + (size_t)i * eh.e_phentsize;
    ASSERT_LE(at + sizeof ph, f.size());
    memcpy(&ph, f.data() + at, sizeof ph);
    if (ph.p_type == PT_TLS) tls += ph.p_memsz;
  }
  EXPECT_LE(tls, 16u * 1024) << "thread-local storage of the program: " << tls << " bytes";
}

// The delivered file carries a block: the copy here is its image alone.
TEST(Program, CopyWithoutBlockStartsLikeTheWorkbench) {
  std::string dir = qp_temp_dir("standalone3");
  std::string exe = dir + "/renamed";
  FILE* f = fopen(QP_QUIXPLOT_BIN, "rb");
  ASSERT_NE(f, nullptr);
  long end = vfs_program_image_end(f);
  fclose(f);
  ASSERT_GT(end, 0);
  ASSERT_TRUE(qp_spit(exe, test_read_text(QP_QUIXPLOT_BIN).substr(0, (size_t)end)));
  chmod(exe.c_str(), 0755);
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", "[QUIXPLOT]\r\nxres=320\r\nyres=200\r\n"));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos);
}

// The delivered program file under another name runs its one script, the
// IFS visualizer, in run-only mode as a process of its own: it ends cleanly
// when asked to close and leaves the settings file alone.
TEST(Program, DeliveredFileUnderAnotherNameRunsItsScript) {
  std::string dir = qp_temp_dir("delivered");
  std::string exe = copy_program(dir, "ifsdemo");
  const std::string ini = "[QUIXPLOT]\r\nshowcode=1\r\nxres=320\r\nyres=200\r\n";
  ASSERT_TRUE(qp_spit(dir + "/quixplot.ini", ini));
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos) << r.err;
  EXPECT_EQ(test_read_text(dir + "/quixplot.ini"), ini);
}

}  // namespace

// ---- the standalone writer -------------------------------------------------

#include "app/app.h"
#include "ide/ide_test.h"
#include "platform/platform.h"
#include "platform/plat_test.h"

namespace {

uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
  return v;
}

struct block_entry {
  std::string name, data;
};
// The block of a written program file: entries in directory order; false
// when it does not start at the image end or does not end the file.
bool parse_block(const std::string& file, long image_end, std::vector<block_entry>* out) {
  size_t p = (size_t)image_end;
  if (p + 4 > file.size()) return false;
  uint32_t n = u32_at(file, p);
  p += 4;
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < n; i++) {
    size_t z = file.find('\0', p);
    if (z == std::string::npos || z + 5 > file.size()) return false;
    out->push_back({file.substr(p, z - p), ""});
    sizes.push_back(u32_at(file, z + 1));
    p = z + 5;
  }
  for (uint32_t i = 0; i < n; i++) {
    if (p + sizes[i] > file.size()) return false;
    (*out)[i].data = file.substr(p, sizes[i]);
    p += sizes[i];
  }
  return p == file.size();
}

long image_end_of(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  long e = vfs_program_image_end(f);
  fclose(f);
  return e;
}

struct in_folder {
  char old[4096];
  explicit in_folder(const std::string& d) {
    if (!getcwd(old, sizeof old)) old[0] = 0;
    EXPECT_EQ(chdir(d.c_str()), 0);
  }
  ~in_folder() {
    if (old[0] && chdir(old) != 0) ADD_FAILURE() << "chdir back";
  }
};

TEST(Program, WrittenStandaloneCarriesItsFilesRunsAndExtracts) {
  std::string dir = qp_temp_dir("writer");
  mkdir((dir + "/data").c_str(), 0755);
  ASSERT_TRUE(qp_spit(dir + "/data/a.txt", "alpha"));
  ASSERT_TRUE(qp_spit(dir + "/secret.txt", "private"));
  std::string script = "(x,y)\rx*y\r";
  std::string exe = dir + "/demo", dialog;
  {
    in_folder here(dir);
    code_window_free_all();
    code_window_create_first(script.c_str());
    used_file_registry_clear();
    used_file_register("data/a.txt");
    used_file_register("missing.wav");
    used_file_register((dir + "/secret.txt").c_str());  // absolute: kept out
    used_file_register("data/../secret.txt");           // climbs: kept out
    standalone_source_path = QP_QUIXPLOT_BIN;
    int ok[] = {PLAT_ID_OK};
    plat_message_box_script(ok, 1);
    int beeps = plat_beep_count();
    make_standalone_exe(exe.c_str());
    ASSERT_EQ(plat_message_box_count(), 1);
    dialog = plat_message_box_text(0);
    EXPECT_EQ(plat_beep_count(), beeps + 1);
  }
  EXPECT_EQ(dialog.substr(0, dialog.find("\n\n")), "The standalone program will carry main.oc\ndata/a.txt");
  EXPECT_NE(dialog.find("Not packed"), std::string::npos);
  EXPECT_NE(dialog.find("\n" + dir + "/secret.txt"), std::string::npos);
  EXPECT_NE(dialog.find("\ndata/../secret.txt"), std::string::npos);
  std::string file = test_read_text(exe);
  long end = image_end_of(QP_QUIXPLOT_BIN);
  ASSERT_GT(end, 0);
  EXPECT_EQ(file.substr(0, (size_t)end), test_read_text(QP_QUIXPLOT_BIN).substr(0, (size_t)end));
  std::vector<block_entry> b;
  ASSERT_TRUE(parse_block(file, end, &b));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].name, "main.oc");
  EXPECT_EQ(b[0].data, script);  // CR line breaks, no NUL
  EXPECT_EQ(b[1].name, "data/a.txt");
  EXPECT_EQ(b[1].data, "alpha");
  // The secret files' text is nowhere in the block (the program image
  // before it has the word in its debug names).
  EXPECT_EQ(file.find("private", (size_t)end), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // It runs under its own name, and /extract writes its files.
  run_result r = run_program(exe, {}, 1500);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Load error"), std::string::npos) << r.err;
  std::string dir2 = qp_temp_dir("extract");
  std::string exe2 = dir2 + "/demo";
  ASSERT_TRUE(qp_spit(exe2, file));
  {
    in_folder here(dir2);
    ASSERT_EQ(vfs_mount(exe2.c_str()), 0);
    snprintf(program_name, sizeof program_name, "demo");
    app_extract_files();
    program_name[0] = 0;
  }
  EXPECT_EQ(test_read_text(dir2 + "/demo.oc"), script);
  EXPECT_EQ(test_read_text(dir2 + "/data/a.txt"), "alpha");

  // Made from a standalone program: only the new block follows the image.
  std::string again = dir + "/again";
  {
    in_folder here(dir);
    text_set(active_code_window, "()", 2);
    used_file_registry_clear();
    standalone_source_path = exe.c_str();
    plat_message_box_script(nullptr, 0);
    make_standalone_exe(again.c_str());
    EXPECT_EQ(plat_message_box_count(), 0);  // main.oc alone: nothing to confirm
  }
  std::string file2 = test_read_text(again);
  std::vector<block_entry> b2;
  ASSERT_TRUE(parse_block(file2, end, &b2));
  ASSERT_EQ(b2.size(), 1u);
  EXPECT_EQ(b2[0].data, "()");

  // A failed write leaves no program file behind and says so; a device is
  // never removed.
  {
    standalone_source_path = QP_QUIXPLOT_BIN;
    int ok[] = {PLAT_ID_OK, PLAT_ID_OK};
    plat_message_box_script(ok, 2);
    make_standalone_exe((dir + "/no/such/folder/x").c_str());
    make_standalone_exe("/dev/full");
    ASSERT_EQ(plat_message_box_count(), 2);
    EXPECT_EQ(std::string(plat_message_box_text(0)),
              "Error writing file!\n" + dir + "/no/such/folder/x\nNo such file or directory");
    EXPECT_STREQ(plat_message_box_text(1), "Error writing file!\n/dev/full\nNot a regular file");
    EXPECT_EQ(stat("/dev/full", &st), 0);
  }
  standalone_source_path = nullptr;
  code_window_free_all();
}

// The delivered program file: its image followed by one block whose one
// entry is "main.oc", the example script of data/ byte for byte.
TEST(Program, DeliveredFileCarriesTheExampleScriptAsItsOneEntry) {
  std::string file = test_read_text(QP_QUIXPLOT_BIN);
  long end = image_end_of(QP_QUIXPLOT_BIN);
  ASSERT_GT(end, 0);
  std::vector<block_entry> b;
  ASSERT_TRUE(parse_block(file, end, &b));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].name, "main.oc");
  EXPECT_EQ(b[0].data, test_read_text(QP_EXAMPLE_SCRIPT));
}

}  // namespace
