// settings: the settings record every layer reads, its defaults, and the
// reader and writer of its section "[QUIXPLOT]" in the settings file; and
// the application's title, which message boxes and the window carry.
// The application owns where the file lives and when it is written.
#pragma once
#include <climits>  // PATH_MAX: a path a user names holds this many bytes, its NUL included
#include <cstddef>
#include <cstdint>

// The application's title: every message box's caption and the window's
// title while no network session adds to it.
extern const char app_title[];
// The product name the title begins with: what the desktop shows for the
// program (sound mixers list its streams under it).
extern const char app_name[];

// ---- start-up facts -----------------------------------------------------------
// Set once by the application while it starts, read by every layer.
extern int processor_count;      // processors online (at least 1)
extern int english_layout;       // the keyboard has the English layout
extern char program_folder[PATH_MAX];  // the program's folder with its final separator, or empty
extern char program_name[260];        // a standalone copy's file name, else empty
extern char settings_path[PATH_MAX + 16];  // the settings file beside the program
extern int standalone_mode;      // the program is a standalone copy
extern int quit_on_escape;       // /qme: Esc ends the program
extern int run_only;             // /runonly: no menu, no file commands, no settings written

// ---- settings -----------------------------------------------------------------
// Every key of the settings file's "[QUIXPLOT]" section, in this order. Text
// fields are NUL-terminated; multi-line texts hold their line breaks as
// single CR characters.
enum { APP_TEXT_SIZE = 1024 };
struct app_settings_t {
  int32_t xres, yres;
  int32_t fullscreen, alwaysactive, drawprimary;
  int32_t curfont, curfontfcol, curfontbcol, fonttrans;
  int32_t showgrid, showcc, showcode, fitmodedef;
  int32_t timeoutms, timeoutonkey;
  int32_t g3drollfix, g3dmousemode;
  uint8_t g3dforward, g3dbackward, g3dleft, g3dright, g3dup, g3ddown, g3dfast, g3dslow;
  int32_t stereomode, stereoleftmask, stereorightmask, stereorefresh;
  double stereosepoff, stereopixoff, stl_scalefac;
  int32_t picinterp, usenumcoefs, usevoxlight;
  int32_t voxsiz, voysiz, vozsiz;
  int32_t pixxsiz, pixysiz;
  int32_t usenumcpu;
  int32_t useasio, playonmodify, compctrlent, enableopts;
  int32_t compiler;
  int32_t samplerate, sndstreamsiz;
  int32_t midiinput, midicomspeed;
  char midiinitstring[APP_TEXT_SIZE], midiuninitstring[APP_TEXT_SIZE];
  int32_t wavsampmax;
  double drag2dx, drag2dy, drag3dx, drag3dy, wavzeromax;
  char defserver[APP_TEXT_SIZE];
  uint16_t defnetport, netproto;
  char defvoice[APP_TEXT_SIZE];
  char initcode[APP_TEXT_SIZE];
  char specrgb[APP_TEXT_SIZE];
  char datapath[APP_TEXT_SIZE];
};
extern app_settings_t app_settings;           // the running settings
extern app_settings_t app_settings_at_start;  // copy taken right after reading the file

// Size limits of the frame: settings and options are clamped into them.
enum { APP_MAX_XRES = 2048, APP_MAX_YRES = 1536 };

// The built-in texts of the defaults.
extern const char app_default_specrgb[];
extern const char app_default_palette_text[];  // specrgb's formulas, CR, "0"

// Fills the record with the defaults (padding bytes zeroed, so the record
// compares byte for byte).
void app_settings_defaults(app_settings_t* s, int processor_count, uint32_t cpu_flags);
// Reads a settings file's bytes over the record: the "[QUIXPLOT]" section's
// key lines, with clamps and line continuation; lines end in CR LF, LF or CR.
void ini_parse(const uint8_t* data, size_t size, app_settings_t* s);
// The keys of the section in the order the writer writes them: the i-th
// key's name, null past the last.
const char* ini_key_name(int i);
// The largest settings file taken. The program's own section is a few
// kilobytes; the reader and the writer hold the whole file in memory.
enum { INI_FILE_MAX = 16 << 20 };
// Reads the file at path over the record. 0 read; 1 there is no such file;
// -1 the file is there but is not taken: it cannot be opened or read, it is
// no regular file (a FIFO or a device is refused before any read that
// could block), or it is larger than INI_FILE_MAX. The record is changed
// only by a file that is read; *why (when given) says why one is not.
int ini_read_file(const char* path, app_settings_t* s, const char** why = nullptr);
// Rewrites the section of the settings file at path from the record (CR LF
// lines), keeping every other section; the old section goes whichever line
// ends it has. Through a temporary file in the same folder and a rename.
// An old file that is not taken as ini_read_file would not take it, or that
// the user may not write, is left as it is. 0 written, -1 failed (the old
// file is then untouched; *why, when given, says why).
int ini_write_to(const char* path, const app_settings_t* s, const char** why = nullptr);
