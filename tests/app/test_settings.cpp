// The settings file, byte for byte: defaults, clamps, continuation lines,
// LF, CR LF and CR line ends, other sections kept, round trips of every
// text, and when it is written.
#include "app/app.h"
#include "tests/app/app_test_util.h"
#include "tests/ordinary_user.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string temp_dir() { return qp_temp_dir("settings"); }
void spit(const std::string& path, const std::string& s) { ASSERT_TRUE(qp_spit(path, s)); }

int files_in(const std::string& dir) { return qp_dir_entries(dir); }

app_settings_t defaults() {
  app_settings_t s;
  app_settings_defaults(&s, 6, 1u << 26);
  return s;
}

app_settings_t parse(const std::string& body) {
  app_settings_t s = defaults();
  std::string file = "[QUIXPLOT]\r\n" + body;
  ini_parse((const uint8_t*)file.data(), file.size(), &s);
  return s;
}

const char* const default_section =
    "[QUIXPLOT]\r\n"
    "xres=800\r\n"
    "yres=600\r\n"
    "fullscreen=0\r\n"
    "alwaysactive=1 //1=run script when window is in background\r\n"
    "drawprimary=0 //no effect on Linux: every frame is presented the same way\r\n"
    "curfont=4 //index to built-in bitmap font\r\n"
    "curfontfcol=0xc0c0c0 //foreground text color\r\n"
    "curfontbcol=0x404040 //background text color\r\n"
    "fonttrans=0 //0=opaque, else background of text transparent (F11 toggles 0/-1)\r\n"
    "showgrid=1 //for 1D/2D graph modes\r\n"
    "showcc=0 //info at bottom-right\r\n"
    "showcode=1\r\n"
    "fitmodedef=1 //1=window auto-resizes to text size\r\n"
    "stereomode=0 //0=mono, 1=colored glasses, 2=white line code, 3=Nvidia 3DVision (mono on Linux)\r\n"
    "stereoleftmask=0xff0000 //select RGB components for colored glasses\r\n"
    "stereorightmask=0x00ffff //\"\r\n"
    "stereorefresh=120 //monitor refresh rate for white line code\r\n"
    "stereosepoff=1 //eye separation in 3D world units, for (x,y,z,*) modes\r\n"
    "stereopixoff=16 //eye separation in screen pixels, for (x,y,z,*) modes\r\n"
    "timeoutms=100 //timeout value (msec/frame), (low=fast response&more tear)\r\n"
    "timeoutonkey=1 //1=keys trigger timeout (text editor more responsive&more flicker)\r\n"
    "drag2dx=1.000000 //mouse drag scale for 1D/2D graph modes\r\n"
    "drag2dy=1.000000\r\n"
    "drag3dx=1.000000 //mouse drag scale for 3D graph mode\r\n"
    "drag3dy=1.000000\r\n"
    "g3drollfix=1 //0=free direction, 1=latitude/longitude (3D graph mode view drag)\r\n"
    "g3dmousemode=1 //0=position, 1=orientation (for 3D graph mode)\r\n"
    "g3dforward=0xc8  //keyboard scancodes for movement in 3D graph mode\r\n"
    "g3dbackward=0xd0\r\n"
    "g3dleft=0xcb\r\n"
    "g3dright=0xcd\r\n"
    "g3dup=0x9d\r\n"
    "g3ddown=0x52\r\n"
    "g3dfast=0x36\r\n"
    "g3dslow=0x2a\r\n"
    "picinterp=2 //gl function rendering quality: 1=nearest, 2=bilinear\r\n"
    "usenumcoefs=4 //snd()/playsound sampling quality: 1=nearest, 2=linear, 4=spline\r\n"
    "usevoxlight=1 //1=enable voxel normal-based lighting\r\n"
    "voxsiz=128 //3D graph mode grid size\r\n"
    "voysiz=128\r\n"
    "vozsiz=128\r\n"
    "stl_scalefac=0.5 //.STL scale factor (Ex: 0.5 transforms {-1 to +1} to {0 to 1})\r\n"
    "pixxsiz=2 //2D graph mode pixel size (higher=bigger pixels/faster render)\r\n"
    "pixysiz=1\r\n"
    "usenumcpu=6 //number of threads to use for graph modes\r\n"
    "useasio=0 //1=low-latency callback output (an SDL device, no ASIO on Linux), 0=stream output\r\n"
    "playonmodify=0 //1=for audio scripts, play on every re-compile\r\n"
    "compctrlent=0 //1=recompile only on Ctrl+Enter, else every change\r\n"
    "enableopts=1 //1=enable optimizations (slower compile/faster run)\r\n"
    "compiler=1 //0=Orv's x87 QUIX compiler, 1=Tarnic's SSE2 script compiler\r\n"
    "samplerate=48000 //sample rate (hz) for the sound outputs and WAV writer\r\n"
    "sndstreamsiz=16384 //stream output ring in bytes (high=more latency/fewer glitches, max=16384)\r\n"
    "midiinput=0 //0=first ALSA sequencer MIDI input (matches output), 1=/dev/ttyS0, 2=/dev/ttyS1, etc..\r\n"
    "midicomspeed=38400 //Baud rate when using a serial port\r\n"
    "midiinitstring=0xb0,0x7b,0x00,-1,0xb0,0x7a,0x00,-1,0xf0,0x43,0x73,0x50,0x03\r\n"
    "midiuninitstring=0xb0,0x7a,0x7f,-1,0xb0,0x7b,0x00,-1,0xf0,0x43,0x73,0x50,0x02\r\n"
    "wavsampmax=720000 //Max samples for WAV writer\r\n"
    "wavzeromax=1.000000 //seconds of consecutive 0's that will finish WAV writer before wavsampmax\r\n"
    "defserver=localhost\r\n"
    "defvoice=name=microsoft sam\r\n"
    "defnetport=32123 //NET port File>Host/Join propose (/host and /join use 32123 unless told another)\r\n"
    "netproto=0 //0=UDP, 1=TCP (must match for all machines)\r\n"
    "initcode=(x,y) //press F1 for help\\\r\n"
    "x*y   //press ALT/ESC for menu\r\n"
    "specrgb=(v,&r,&g,&b)\\\r\n"
    "r=exp((v-.75)^2*-8)*256;\\\r\n"
    "g=exp((v-.50)^2*-8)*256;\\\r\n"
    "b=exp((v-.25)^2*-8)*256;\r\n"
    "datapath=%QUIXPLOT_EXE%\\data\\;%QUIXPLOT_EXE%\\\r\n";

TEST(Settings, DefaultsAreWrittenByteForByte) {
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  app_settings_t s = defaults();
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  EXPECT_EQ(test_read_text(path), default_section);
  EXPECT_EQ(files_in(dir), 1);  // no temporary file left behind
  // And they read back unchanged.
  app_settings_t r;
  app_settings_defaults(&r, 1, 0);
  ASSERT_EQ(ini_read_file(path.c_str(), &r), 0);
  EXPECT_EQ(memcmp(&r, &s, sizeof s), 0);
}

TEST(Settings, DefaultsDependOnProcessor) {
  app_settings_t s;
  app_settings_defaults(&s, 3, 0);
  EXPECT_EQ(s.compiler, 0);
  EXPECT_EQ(s.usenumcpu, 3);
  app_settings_defaults(&s, 8, 1u << 26);
  EXPECT_EQ(s.compiler, 1);
}

TEST(Settings, NumbersParseAndClamp) {
  struct { const char* line; size_t off; int size; long want; } cases[] = {
    {"xres=4000", offsetof(app_settings_t, xres), 4, 2048},
    {"xres=0x320", offsetof(app_settings_t, xres), 4, 800},
    {"xres=0100", offsetof(app_settings_t, xres), 4, 64},
    {"xres=640 //comment", offsetof(app_settings_t, xres), 4, 640},
    {"xres=0", offsetof(app_settings_t, xres), 4, 1},
    {"xres=abc", offsetof(app_settings_t, xres), 4, 1},
    {"yres=-5", offsetof(app_settings_t, yres), 4, 1},
    {"yres=9999", offsetof(app_settings_t, yres), 4, 1536},
    {"g3dup=300", offsetof(app_settings_t, g3dup), 1, 255},
    {"g3dup=-4", offsetof(app_settings_t, g3dup), 1, 0},
    {"picinterp=0", offsetof(app_settings_t, picinterp), 4, 1},
    {"picinterp=2", offsetof(app_settings_t, picinterp), 4, 2},
    {"curfont=12", offsetof(app_settings_t, curfont), 4, 9},
    {"pixxsiz=0", offsetof(app_settings_t, pixxsiz), 4, 1},
    {"pixysiz=-3", offsetof(app_settings_t, pixysiz), 4, 1},
    {"pixxsiz=500", offsetof(app_settings_t, pixxsiz), 4, 64},
    {"voxsiz=1", offsetof(app_settings_t, voxsiz), 4, 2},
    {"vozsiz=100000", offsetof(app_settings_t, vozsiz), 4, 256},
    {"netproto=5", offsetof(app_settings_t, netproto), 2, 1},
    {"defnetport=70000", offsetof(app_settings_t, defnetport), 2, 70000 & 0xFFFF},
    {"timeoutms=-7", offsetof(app_settings_t, timeoutms), 4, -7},
    {"curfontfcol=0xffffff", offsetof(app_settings_t, curfontfcol), 4, 0xffffff},
  };
  for (auto& c : cases) {
    app_settings_t s = parse(std::string(c.line) + "\r\n");
    long got = 0;
    if (c.size == 4) { int32_t v; memcpy(&v, (char*)&s + c.off, 4); got = v; }
    else if (c.size == 2) { uint16_t v; memcpy(&v, (char*)&s + c.off, 2); got = v; }
    else got = *((uint8_t*)&s + c.off);
    EXPECT_EQ(got, c.want) << c.line;
  }
  EXPECT_DOUBLE_EQ(parse("stereosepoff=2.5\r\n").stereosepoff, 2.5);
  EXPECT_EQ(parse("xres=640\r\nxres=320\r\n").xres, 320);  // a later line wins
}

TEST(Settings, KeysMatchOnlyAtLineStartAndCaseSensitive) {
  EXPECT_EQ(parse("  xres=100\r\n").xres, 800);
  EXPECT_EQ(parse("XRES=100\r\n").xres, 800);
  EXPECT_EQ(parse("xres =100\r\n").xres, 800);
  EXPECT_EQ(parse("// xres=100\r\n").xres, 800);
  EXPECT_EQ(parse("xresx=100\r\n").xres, 800);
}

TEST(Settings, NoSectionGivesDefaults) {
  app_settings_t s = defaults();
  std::string file = "[OTHER]\r\nxres=100\r\n[quixplot]\r\nxres=100\r\n[QUIXPLOT] \nxres=100\r\n[QUIXPLOT]\rxres=100\r\n";
  ini_parse((const uint8_t*)file.data(), file.size(), &s);
  app_settings_t d = defaults();
  EXPECT_EQ(memcmp(&s, &d, sizeof s), 0);
  // No file at all: the record stays, and that is no failure.
  EXPECT_EQ(ini_read_file("/nonexistent/quixplot.ini", &s), 1);
  EXPECT_EQ(memcmp(&s, &d, sizeof s), 0);
}

TEST(Settings, ContinuationLines) {
  app_settings_t s = parse("initcode=(x)\\\r\nx*2\r\nxres=640\r\n");
  EXPECT_STREQ(s.initcode, "(x)\rx*2");
  EXPECT_EQ(s.xres, 640);
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  EXPECT_NE(test_read_text(path).find("\r\ninitcode=(x)\\\r\nx*2\r\nspecrgb="), std::string::npos);
  // A '[' at the start of a continued line belongs to the text.
  s = parse("initcode=(a[16])\\\r\n[0]\r\n");
  EXPECT_STREQ(s.initcode, "(a[16])\r[0]");
  // A file that ends right after a continuation drops that line.
  s = parse("xres=640\r\ninitcode=(x)\\\r\n");
  EXPECT_EQ(s.xres, 640);
  EXPECT_STREQ(s.initcode, defaults().initcode);
}

// A file from a Linux editor (LF ends) reads as the same file with CR LF
// ends, continuations included; a lone CR ends a line too.
TEST(Settings, EveryLineEndReadsTheSame) {
  const char* lines[] = {"[OTHER]", "xres=100", "[QUIXPLOT]", "xres=520", "yres=410", "initcode=(x)\\",
                         "x*2\\", "", "datapath=a\\", "showgrid=0"};
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    std::string file;
    for (const char* l : lines) file += std::string(l) + eol;
    app_settings_t s = defaults();
    ini_parse((const uint8_t*)file.data(), file.size(), &s);
    const char* what = eol[0] == '\n' ? "LF" : eol[1] ? "CR LF" : "CR";
    if (eol[0] == '\r' && !eol[1]) {  // a lone CR after the header is no header
      EXPECT_EQ(s.xres, 800) << what;
      continue;
    }
    EXPECT_EQ(s.xres, 520) << what;
    EXPECT_EQ(s.yres, 410) << what;
    EXPECT_STREQ(s.initcode, "(x)\rx*2\r") << what;
    EXPECT_STREQ(s.datapath, "a\\") << what;
    EXPECT_EQ(s.showgrid, 0) << what;
  }
  // Inside the section a lone CR ends lines as CR LF does.
  EXPECT_EQ(parse("xres=520\ryres=410\rinitcode=(x)\\\rx*2\r").yres, 410);
  EXPECT_STREQ(parse("initcode=(x)\\\rx*2\r").initcode, "(x)\rx*2");
}

// The writer replaces the program's section whichever line ends it has:
// one section afterwards, the other sections' lines as they were.
TEST(Settings, TheOldSectionGoesWhateverItsLineEnds) {
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  for (const char* eol : {"\n", "\r\n"}) {
    std::string other = std::string("; note") + eol + "[OTHER]" + eol + "k=v" + eol;
    std::string last = std::string("[LAST]") + eol + "z=1" + eol;
    spit(path, other + "[QUIXPLOT]" + eol + "xres=520" + eol + "initcode=(a[16])\\" + eol + "[0]" + eol + last);
    app_settings_t s = defaults();
    ASSERT_EQ(ini_read_file(path.c_str(), &s), 0);
    EXPECT_EQ(s.xres, 520);
    EXPECT_STREQ(s.initcode, "(a[16])\r[0]");
    s.showgrid = 0;
    ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
    std::string got = test_read_text(path);
    // The section alone, as written where there was no file.
    std::string alone = dir + "/alone.ini";
    remove(alone.c_str());
    ASSERT_EQ(ini_write_to(alone.c_str(), &s), 0);
    EXPECT_EQ(got, other + last + test_read_text(alone)) << (eol[1] ? "CR LF" : "LF");
  }
}

// The header counts at the start of a line only, and the program's
// section ends at the next line that begins with '[': the header's text in
// another section's value is neither read from nor cut by the writer, and a
// later section's keys are not the program's (a second header of the
// program's counts again, and the writer folds both into one).
TEST(Settings, TheSectionIsItsOwnLinesOnly) {
  const std::string other = "[OTHER]\r\ntext=see [QUIXPLOT]\r\nxres=100\r\n";
  const std::string next = "[NEXT]\r\nxres=320\r\nnote=a\\\r\n[QUIXPLOT]\r\nlast=1\r\n";
  const std::string file = other + "[QUIXPLOT]\r\nyres=200\r\n" + next + "[QUIXPLOT]\r\nshowgrid=0\r\n";
  app_settings_t s = defaults();
  ini_parse((const uint8_t*)file.data(), file.size(), &s);
  EXPECT_EQ(s.xres, 800);
  EXPECT_EQ(s.yres, 200);
  EXPECT_EQ(s.showgrid, 0);
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini", alone = dir + "/alone.ini";
  // Another program's line ending in '\' continues nothing of ours: the
  // header after it is one.
  spit(path, file);
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  ASSERT_EQ(ini_write_to(alone.c_str(), &s), 0);
  EXPECT_EQ(test_read_text(path), other + "[NEXT]\r\nxres=320\r\nnote=a\\\r\n" + test_read_text(alone));
  // Without a header at a line's start nothing is read.
  s = defaults();
  const std::string none = "[OTHER]\r\ntext=see [QUIXPLOT]\r\nxres=100\r\n";
  ini_parse((const uint8_t*)none.data(), none.size(), &s);
  EXPECT_EQ(s.xres, 800);
}

TEST(Settings, DatapathIsNeverContinued) {
  app_settings_t s = parse("datapath=a\\\r\nxres=640\r\n");
  EXPECT_STREQ(s.datapath, "a\\");
  EXPECT_EQ(s.xres, 640);
  s = parse("datapath=b\\\r\nnot a key\r\n");
  EXPECT_STREQ(s.datapath, "b\\");
  // The writer takes the datapath line as the reader does: a section that
  // follows it (the program writes its section last, the datapath last in
  // it, and the default ends in '\') stays when the file is written again.
  std::string path = temp_dir() + "/quixplot.ini";
  s = defaults();
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  std::string section = test_read_text(path);
  spit(path, section + "[OTHER]\r\nk=v\r\n");
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  EXPECT_EQ(test_read_text(path), "[OTHER]\r\nk=v\r\n" + section);
}

TEST(Settings, OtherSectionsKeptByteForByte) {
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  std::string before = "; top comment\r\n[OTHER]\r\nk=v\r\n\r\n";
  std::string after = "[LAST]\r\nz=1\tq\r\n";
  spit(path, before + "[QUIXPLOT]\r\nxres=640\r\ninitcode=(a[16])\\\r\n[0]\\\r\na[0]\r\n" + after);
  app_settings_t s = defaults();
  ASSERT_EQ(ini_read_file(path.c_str(), &s), 0);
  EXPECT_EQ(s.xres, 640);
  EXPECT_STREQ(s.initcode, "(a[16])\r[0]\ra[0]");
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  std::string got = test_read_text(path);
  std::string expect_prefix = before + after;
  ASSERT_GE(got.size(), expect_prefix.size());
  EXPECT_EQ(got.substr(0, expect_prefix.size()), expect_prefix);
  EXPECT_EQ(got.find("[QUIXPLOT]"), expect_prefix.size());
  app_settings_t r = defaults();
  ASSERT_EQ(ini_read_file(path.c_str(), &r), 0);
  EXPECT_EQ(memcmp(&r, &s, sizeof s), 0);
  // A file without the section gets it added at the end, after a line end.
  spit(path, "[OTHER]\r\nk=v");
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  got = test_read_text(path);
  EXPECT_EQ(got.substr(0, 18), "[OTHER]\r\nk=v\r\n[QUI");
}

TEST(Settings, EveryTextSurvivesWriteThenRead) {
  app_settings_t s = defaults();
  strcpy(s.initcode, "(x)\r\tx*2 // tab\r\"\xC3\xA9t\xC3\xA9\"\rlast\\");   // tab, UTF-8, trailing '\'
  strcpy(s.defserver, "srv\\");
  strcpy(s.defvoice, "a\\\rb\\\\");
  strcpy(s.specrgb, "\r\r(v,&r,&g,&b)\r");
  memset(s.midiinitstring, 'm', APP_TEXT_SIZE - 1);  // a full text of 1023 bytes
  s.midiinitstring[APP_TEXT_SIZE - 1] = 0;
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  ASSERT_EQ(ini_write_to(path.c_str(), &s), 0);
  app_settings_t r = defaults();
  ASSERT_EQ(ini_read_file(path.c_str(), &r), 0);
  EXPECT_STREQ(r.initcode, s.initcode);
  EXPECT_STREQ(r.defserver, s.defserver);
  EXPECT_STREQ(r.defvoice, s.defvoice);
  EXPECT_STREQ(r.specrgb, s.specrgb);
  EXPECT_STREQ(r.midiinitstring, s.midiinitstring);
  // The keys after a text ending in '\' are not swallowed.
  EXPECT_EQ(r.defnetport, s.defnetport);
  EXPECT_STREQ(r.datapath, s.datapath);
  EXPECT_EQ(memcmp(&r, &s, sizeof s), 0);
}

TEST(Settings, WrittenOnlyWhenChangedAndNeverInRunOnlyMode) {
  std::string dir = temp_dir();
  std::string path = dir + "/quixplot.ini";
  strcpy(settings_path, path.c_str());
  app_settings = defaults();
  app_settings_at_start = app_settings;
  run_only = 0;
  EXPECT_EQ(app_settings_save_if_changed(), 0);
  EXPECT_EQ(test_read_text(path), "<missing>");
  app_settings.xres = 1024;
  run_only = 1;
  EXPECT_EQ(app_settings_save_if_changed(), 0);
  EXPECT_EQ(test_read_text(path), "<missing>");
  run_only = 0;
  EXPECT_EQ(app_settings_save_if_changed(), 1);
  EXPECT_NE(test_read_text(path).find("\r\nxres=1024\r\n"), std::string::npos);
}

TEST(Settings, FailedWriteKeepsTheOldFile) {
  app_settings_t s = defaults();
  const char* why = "";
  EXPECT_EQ(ini_write_to("/nonexistent-folder/quixplot.ini", &s, &why), -1);
  EXPECT_STREQ(why, "No such file or directory");
}

// Files in place of the settings file that are not taken: neither read
// (the record keeps its defaults; a FIFO is not waited on) nor replaced by
// the writer (other sections would be lost, or the user said read-only),
// each with its reason. Tried as an ordinary user, as the program runs.
TEST(Settings, FilesNotTakenAreLeftAsTheyAre) {
  const std::string text = "[OTHER]\r\nk=v\r\n[QUIXPLOT]\r\nxres=320\r\n[TAIL]\r\nz=1\r\n";
  struct file_case {
    const char* name;
    int (*make)(const std::string& path, const std::string& text);
    const char* read;   // what the reader gives: "0" read, else "-1 " and the reason
    const char* write;  // the same of the writer
  } cases[] = {
      {"fifo", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0666); },
       "-1 not a regular file", "-1 not a regular file"},
      {"folder", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0755); },
       "-1 Is a directory", "-1 Is a directory"},
      {"too large",
       [](const std::string& p, const std::string& t) {
         return qp_spit(p, t) ? truncate(p.c_str(), INI_FILE_MAX + 1) : -1;
       },
       "-1 File too large", "-1 File too large"},
      {"unreadable",
       [](const std::string& p, const std::string& t) { return qp_spit(p, t) ? chmod(p.c_str(), 0200) : -1; },
       "-1 Permission denied", "-1 Permission denied"},
      {"read-only",
       [](const std::string& p, const std::string& t) { return qp_spit(p, t) ? chmod(p.c_str(), 0444) : -1; },
       "0", "-1 Permission denied"},
  };
  for (const file_case& c : cases) {
    qp_user_folder f("settings");
    std::string dir = f.path;
    ASSERT_NE(dir, "");
    std::string path = dir + "/quixplot.ini";
    ASSERT_EQ(c.make(path, text), 0) << c.name;
    ASSERT_TRUE(qp_give_to_ordinary_user(dir) && qp_give_to_ordinary_user(path)) << c.name;
    std::string before = qp_file_facts(path);
    auto result = [](int r, const char* why) { return r == 0 ? std::string("0") : std::to_string(r) + " " + why; };
    std::string got = qp_as_ordinary_user([&] {
      app_settings_t s = defaults();
      const char* why = "";
      int r = ini_read_file(path.c_str(), &s, &why);
      std::string read = result(r, why), xres = std::to_string(s.xres);
      s.xres = 1024;
      why = "";
      r = ini_write_to(path.c_str(), &s, &why);
      return read + " | " + xres + " | " + result(r, why);
    });
    std::string xres = std::string(c.read) == "0" ? "320" : "800";
    EXPECT_EQ(got, std::string(c.read) + " | " + xres + " | " + c.write) << c.name;
    EXPECT_EQ(qp_file_facts(path), before) << c.name;
    EXPECT_EQ(files_in(dir), 1) << c.name << ": no temporary file left";
  }
}

}  // namespace
