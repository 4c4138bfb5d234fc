// The settings file "quixplot.ini": defaults, the reader of the section
// "[QUIXPLOT]" and the writer that replaces that section at exit.
//
// Line ends: the program writes CR LF; the reader also takes LF (files from
// Linux editors) and a lone CR, continuations included, and the header
// "[QUIXPLOT]" followed by CR LF or LF; the writer drops the old section
// whichever of the two its header has.
//
// Text values: a line break of a text is written as '\' CR LF and read back
// as a CR (a continuation). So that every text survives a write and a read:
//  - the reader keeps tabs and the bytes 0x80..0xFF (only other control
//    bytes are dropped; CR, LF and CR LF end a line);
//  - a text whose last line ends in '\' gets one 0x01 byte after it, so its
//    line does not end in '\' and is not joined with the next key's line; the
//    reader drops the 0x01 as a control byte;
//  - the line buffer holds a whole key line, so a text of 1023 bytes is kept.
// Control bytes other than CR and tab are not part of text values.
#include "settings/settings.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>


const char app_default_specrgb[] =
    "(v,&r,&g,&b)\r"
    "r=exp((v-.75)^2*-8)*256;\r"
    "g=exp((v-.50)^2*-8)*256;\r"
    "b=exp((v-.25)^2*-8)*256;";
const char app_default_palette_text[] =
    "(v,&r,&g,&b)\r"
    "r=exp((v-.75)^2*-8)*256;\r"
    "g=exp((v-.50)^2*-8)*256;\r"
    "b=exp((v-.25)^2*-8)*256;\r"
    "0";

static void set_text(char* dst, const char* src) {
  strncpy(dst, src, APP_TEXT_SIZE - 1);
  dst[APP_TEXT_SIZE - 1] = 0;
}

void app_settings_defaults(app_settings_t* s, int processor_count, uint32_t cpu_flags) {
  memset(s, 0, sizeof *s);
  s->xres = 800; s->yres = 600;
  s->fullscreen = 0; s->alwaysactive = 1; s->drawprimary = 0;
  s->curfont = 4; s->curfontfcol = 0xc0c0c0; s->curfontbcol = 0x404040; s->fonttrans = 0;
  s->showgrid = 1; s->showcc = 0; s->showcode = 1; s->fitmodedef = 1;
  s->timeoutms = 100; s->timeoutonkey = 1;
  s->g3drollfix = 1; s->g3dmousemode = 1;
  s->g3dforward = SC_UP; s->g3dbackward = SC_DOWN; s->g3dleft = SC_LEFT; s->g3dright = SC_RIGHT;
  s->g3dup = SC_RCTRL; s->g3ddown = SC_KP0; s->g3dfast = SC_RSHIFT; s->g3dslow = SC_LSHIFT;
  s->stereomode = 0; s->stereoleftmask = 0xff0000; s->stereorightmask = 0x00ffff; s->stereorefresh = 120;
  s->stereosepoff = 1.0; s->stereopixoff = 16.0; s->stl_scalefac = 0.5;
  s->picinterp = 2; s->usenumcoefs = 4; s->usevoxlight = 1;
  s->voxsiz = s->voysiz = s->vozsiz = 128;
  s->pixxsiz = 2; s->pixysiz = 1;
  s->usenumcpu = processor_count;
  s->useasio = 0; s->playonmodify = 0; s->compctrlent = 0; s->enableopts = 1;
  s->compiler = (cpu_flags & (1u << 26)) ? 1 : 0;
  s->samplerate = 48000; s->sndstreamsiz = 16384;
  s->midiinput = 0; s->midicomspeed = 38400;
  set_text(s->midiinitstring, "0xb0,0x7b,0x00,-1,0xb0,0x7a,0x00,-1,0xf0,0x43,0x73,0x50,0x03");
  set_text(s->midiuninitstring, "0xb0,0x7a,0x7f,-1,0xb0,0x7b,0x00,-1,0xf0,0x43,0x73,0x50,0x02");
  s->wavsampmax = 15 * 48000;
  s->drag2dx = s->drag2dy = s->drag3dx = s->drag3dy = s->wavzeromax = 1.0;
  set_text(s->defserver, "localhost");
  s->defnetport = 32123; s->netproto = 0;
  set_text(s->defvoice, "name=microsoft sam");
  set_text(s->initcode, "(x,y) //press F1 for help\rx*y   //press ALT/ESC for menu");
  set_text(s->specrgb, app_default_specrgb);
  set_text(s->datapath, "%QUIXPLOT_EXE%\\data\\;%QUIXPLOT_EXE%\\");
}

// ---- the key table ----------------------------------------------------------
enum key_type { K_INT, K_U8, K_U16, K_DBL, K_TEXT, K_TEXT1 /* no continuation */ };
struct ini_key {
  const char* name;
  key_type type;
  size_t offset;
  const char* line;  // print format of the written line (text keys: unused)
  bool clamp;
  int lo, hi;
};

#define F(field) offsetof(app_settings_t, field)
// Frame sizes are at least 1 (they are divided by and allocated with); the
// pixel size keeps the range the menu allows; the voxel grid needs two cells
// per axis (its spacing divides by size - 1) and at most the menu's 256.
static const ini_key ini_keys[] = {
  {"xres", K_INT, F(xres), "xres=%d", true, 1, APP_MAX_XRES},
  {"yres", K_INT, F(yres), "yres=%d", true, 1, APP_MAX_YRES},
  {"fullscreen", K_INT, F(fullscreen), "fullscreen=%d", true, 0, 1},
  {"alwaysactive", K_INT, F(alwaysactive), "alwaysactive=%d //1=run script when window is in background", true, 0, 1},
  {"drawprimary", K_INT, F(drawprimary), "drawprimary=%d //no effect on Linux: every frame is presented the same way", true, 0, 1},
  {"curfont", K_INT, F(curfont), "curfont=%d //index to built-in bitmap font", true, 0, 9},
  {"curfontfcol", K_INT, F(curfontfcol), "curfontfcol=0x%06x //foreground text color", false, 0, 0},
  {"curfontbcol", K_INT, F(curfontbcol), "curfontbcol=0x%06x //background text color", false, 0, 0},
  {"fonttrans", K_INT, F(fonttrans), "fonttrans=%d //0=opaque, else background of text transparent (F11 toggles 0/-1)", false, 0, 0},
  {"showgrid", K_INT, F(showgrid), "showgrid=%d //for 1D/2D graph modes", true, 0, 1},
  {"showcc", K_INT, F(showcc), "showcc=%d //info at bottom-right", true, 0, 1},
  {"showcode", K_INT, F(showcode), "showcode=%d", true, 0, 1},
  {"fitmodedef", K_INT, F(fitmodedef), "fitmodedef=%d //1=window auto-resizes to text size", true, 0, 1},
  {"stereomode", K_INT, F(stereomode), "stereomode=%d //0=mono, 1=colored glasses, 2=white line code, 3=Nvidia 3DVision (mono on Linux)", true, 0, 3},
  {"stereoleftmask", K_INT, F(stereoleftmask), "stereoleftmask=0x%06x //select RGB components for colored glasses", false, 0, 0},
  {"stereorightmask", K_INT, F(stereorightmask), "stereorightmask=0x%06x //\"", false, 0, 0},
  {"stereorefresh", K_INT, F(stereorefresh), "stereorefresh=%d //monitor refresh rate for white line code", false, 0, 0},
  {"stereosepoff", K_DBL, F(stereosepoff), "stereosepoff=%g //eye separation in 3D world units, for (x,y,z,*) modes", false, 0, 0},
  {"stereopixoff", K_DBL, F(stereopixoff), "stereopixoff=%g //eye separation in screen pixels, for (x,y,z,*) modes", false, 0, 0},
  {"timeoutms", K_INT, F(timeoutms), "timeoutms=%d //timeout value (msec/frame), (low=fast response&more tear)", false, 0, 0},
  {"timeoutonkey", K_INT, F(timeoutonkey), "timeoutonkey=%d //1=keys trigger timeout (text editor more responsive&more flicker)", true, 0, 1},
  {"drag2dx", K_DBL, F(drag2dx), "drag2dx=%f //mouse drag scale for 1D/2D graph modes", false, 0, 0},
  {"drag2dy", K_DBL, F(drag2dy), "drag2dy=%f", false, 0, 0},
  {"drag3dx", K_DBL, F(drag3dx), "drag3dx=%f //mouse drag scale for 3D graph mode", false, 0, 0},
  {"drag3dy", K_DBL, F(drag3dy), "drag3dy=%f", false, 0, 0},
  {"g3drollfix", K_INT, F(g3drollfix), "g3drollfix=%d //0=free direction, 1=latitude/longitude (3D graph mode view drag)", true, 0, 1},
  {"g3dmousemode", K_INT, F(g3dmousemode), "g3dmousemode=%d //0=position, 1=orientation (for 3D graph mode)", true, 0, 1},
  {"g3dforward", K_U8, F(g3dforward), "g3dforward=0x%02x  //keyboard scancodes for movement in 3D graph mode", true, 0, 255},
  {"g3dbackward", K_U8, F(g3dbackward), "g3dbackward=0x%02x", true, 0, 255},
  {"g3dleft", K_U8, F(g3dleft), "g3dleft=0x%02x", true, 0, 255},
  {"g3dright", K_U8, F(g3dright), "g3dright=0x%02x", true, 0, 255},
  {"g3dup", K_U8, F(g3dup), "g3dup=0x%02x", true, 0, 255},
  {"g3ddown", K_U8, F(g3ddown), "g3ddown=0x%02x", true, 0, 255},
  {"g3dfast", K_U8, F(g3dfast), "g3dfast=0x%02x", true, 0, 255},
  {"g3dslow", K_U8, F(g3dslow), "g3dslow=0x%02x", true, 0, 255},
  {"picinterp", K_INT, F(picinterp), "picinterp=%d //gl function rendering quality: 1=nearest, 2=bilinear", true, 1, 2},
  {"usenumcoefs", K_INT, F(usenumcoefs), "usenumcoefs=%d //snd()/playsound sampling quality: 1=nearest, 2=linear, 4=spline", false, 0, 0},
  {"usevoxlight", K_INT, F(usevoxlight), "usevoxlight=%d //1=enable voxel normal-based lighting", true, 0, 1},
  {"voxsiz", K_INT, F(voxsiz), "voxsiz=%d //3D graph mode grid size", true, 2, 256},
  {"voysiz", K_INT, F(voysiz), "voysiz=%d", true, 2, 256},
  {"vozsiz", K_INT, F(vozsiz), "vozsiz=%d", true, 2, 256},
  {"stl_scalefac", K_DBL, F(stl_scalefac), "stl_scalefac=%g //.STL scale factor (Ex: 0.5 transforms {-1 to +1} to {0 to 1})", false, 0, 0},
  {"pixxsiz", K_INT, F(pixxsiz), "pixxsiz=%d //2D graph mode pixel size (higher=bigger pixels/faster render)", true, 1, 64},
  {"pixysiz", K_INT, F(pixysiz), "pixysiz=%d", true, 1, 64},
  {"usenumcpu", K_INT, F(usenumcpu), "usenumcpu=%d //number of threads to use for graph modes", false, 0, 0},
  {"useasio", K_INT, F(useasio), "useasio=%d //1=low-latency callback output (an SDL device, no ASIO on Linux), 0=stream output", true, 0, 1},
  {"playonmodify", K_INT, F(playonmodify), "playonmodify=%d //1=for audio scripts, play on every re-compile", true, 0, 1},
  {"compctrlent", K_INT, F(compctrlent), "compctrlent=%d //1=recompile only on Ctrl+Enter, else every change", true, 0, 1},
  {"enableopts", K_INT, F(enableopts), "enableopts=%d //1=enable optimizations (slower compile/faster run)", true, 0, 1},
  {"compiler", K_INT, F(compiler), "compiler=%d //0=Orv's x87 QUIX compiler, 1=Tarnic's SSE2 script compiler", true, 0, 1},
  {"samplerate", K_INT, F(samplerate), "samplerate=%d //sample rate (hz) for the sound outputs and WAV writer", false, 0, 0},
  {"sndstreamsiz", K_INT, F(sndstreamsiz), "sndstreamsiz=%d //stream output ring in bytes (high=more latency/fewer glitches, max=16384)", false, 0, 0},
  {"midiinput", K_INT, F(midiinput), "midiinput=%d //0=first ALSA sequencer MIDI input (matches output), 1=/dev/ttyS0, 2=/dev/ttyS1, etc..", false, 0, 0},
  {"midicomspeed", K_INT, F(midicomspeed), "midicomspeed=%d //Baud rate when using a serial port", false, 0, 0},
  {"midiinitstring", K_TEXT, F(midiinitstring), nullptr, false, 0, 0},
  {"midiuninitstring", K_TEXT, F(midiuninitstring), nullptr, false, 0, 0},
  {"wavsampmax", K_INT, F(wavsampmax), "wavsampmax=%d //Max samples for WAV writer", false, 0, 0},
  {"wavzeromax", K_DBL, F(wavzeromax), "wavzeromax=%f //seconds of consecutive 0's that will finish WAV writer before wavsampmax", false, 0, 0},
  {"defserver", K_TEXT, F(defserver), nullptr, false, 0, 0},
  {"defvoice", K_TEXT, F(defvoice), nullptr, false, 0, 0},
  {"defnetport", K_U16, F(defnetport), "defnetport=%d //NET port File>Host/Join propose (/host and /join use 32123 unless told another)", false, 0, 0},
  {"netproto", K_U16, F(netproto), "netproto=%d //0=UDP, 1=TCP (must match for all machines)", true, 0, 1},
  {"initcode", K_TEXT, F(initcode), nullptr, false, 0, 0},
  {"specrgb", K_TEXT, F(specrgb), nullptr, false, 0, 0},
  {"datapath", K_TEXT1, F(datapath), nullptr, false, 0, 0},
};
#undef F
enum { INI_KEY_COUNT = sizeof ini_keys / sizeof ini_keys[0] };

const char* ini_key_name(int i) { return i >= 0 && i < INI_KEY_COUNT ? ini_keys[i].name : nullptr; }

static const char section_header[] = "[QUIXPLOT]\r\n";
enum { SECTION_NAME_LEN = 10 };  // "[QUIXPLOT]" without its line end

// The length of the section header "[QUIXPLOT]" CR LF or "[QUIXPLOT]" LF at
// data[pos], or 0 when there is none. A header begins a line: the same
// bytes inside a line (a value of another section) are no header.
static size_t header_at(const uint8_t* data, size_t size, size_t pos) {
  if (pos > 0 && data[pos - 1] != '\n' && data[pos - 1] != '\r') return 0;
  if (size - pos < SECTION_NAME_LEN + 1 || memcmp(data + pos, section_header, SECTION_NAME_LEN) != 0) return 0;
  const uint8_t* end = data + pos + SECTION_NAME_LEN;
  if (end[0] == '\n') return SECTION_NAME_LEN + 1;
  if (end[0] == '\r' && size - pos >= SECTION_NAME_LEN + 2 && end[1] == '\n') return SECTION_NAME_LEN + 2;
  return 0;
}

// A line of `len` bytes ending in '\' goes on in the next one, but for the
// datapath, whose folders end in '\' (`key` is the key line the line
// belongs to, `key_len` the bytes there are from it on).
static bool line_continues(const char* key, size_t key_len, const char* line, size_t len) {
  return len > 0 && line[len - 1] == '\\' && !(key_len >= 9 && memcmp(key, "datapath=", 9) == 0);
}

// ---- reading ------------------------------------------------------------------
static void apply_line(char* line, size_t len, app_settings_t* s) {
  line[len] = 0;  // numbers parse up to the end of this line only
  for (const ini_key& k : ini_keys) {
    size_t n = strlen(k.name);
    if (len <= n || memcmp(line, k.name, n) != 0 || line[n] != '=') continue;
    const char* v = line + n + 1;
    char* base = (char*)s + k.offset;
    if (k.type == K_TEXT || k.type == K_TEXT1) {
      size_t vl = len - n - 1;
      if (vl > APP_TEXT_SIZE - 1) vl = APP_TEXT_SIZE - 1;
      memcpy(base, v, vl);
      base[vl] = 0;
    } else if (k.type == K_DBL) {
      double d = strtod(v, nullptr);
      memcpy(base, &d, sizeof d);
    } else {
      long x = strtol(v, nullptr, 0);
      if (k.clamp) {
        if (x < k.lo) x = k.lo;
        if (x > k.hi) x = k.hi;
      }
      if (k.type == K_INT) { int32_t i = (int32_t)x; memcpy(base, &i, 4); }
      else if (k.type == K_U8) *(uint8_t*)base = (uint8_t)x;
      else { uint16_t u = (uint16_t)x; memcpy(base, &u, 2); }
    }
    return;
  }
}

void ini_parse(const uint8_t* data, size_t size, app_settings_t* s) {
  // The program's section runs from its header to the next line that
  // begins with '[' (a line that continues a text value aside): later
  // sections are other programs', even where they hold the same keys. A
  // second header of the program's (which the writer folds into one)
  // counts again.
  // A whole key line fits: the longest key, '=' and a full text.
  enum { KEY_LINE_MAX = 32 + APP_TEXT_SIZE };
  static char line[KEY_LINE_MAX + 1];
  size_t len = 0, pos = 0;
  bool inside = false;
  int prev = -1;  // the raw byte before the current one
  bool continued = false;  // the line was just continued, nothing stored since
  bool line_start = true;  // pos begins a line that continues no text value
  while (pos < size) {
    if (line_start && data[pos] == '[') {
      size_t header = header_at(data, size, pos);
      inside = header != 0;
      if (inside) {
        pos += header;
        prev = '\n';
        len = 0;
        continue;
      }
    }
    line_start = false;
    uint8_t c = data[pos++];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && pos < size && data[pos] == '\n') pos++;  // CR LF: one line end
      // Only the program's own text values go on in the next line.
      bool cont = inside && prev == '\\' && line_continues(line, len, line, len);
      if (cont) {
        line[len - 1] = '\r';
        prev = c;
        continued = true;
        continue;
      }
      if (inside) apply_line(line, len, s);
      len = 0;
      continued = false;
      line_start = true;
      prev = c;
      continue;
    }
    if ((c >= 32 || c == '\t') && len < KEY_LINE_MAX) {
      line[len++] = (char)c;
      continued = false;
    }
    prev = c;
  }
  // The end of the file ends the last line; one that was being continued
  // is dropped.
  if (inside && !continued) apply_line(line, len, s);
}

// The whole settings file at path: 0 read, 1 no such file, -1 not taken
// (*why says why). Opened without blocking, so that a FIFO in its place is
// refused rather than waited on.
static int read_whole_file(const char* path, std::string* bytes, const char** why) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    *why = strerror(errno);
    return -1;
  }
  struct stat st;
  int result = -1;
  if (fstat(fd, &st) != 0) {
    *why = strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *why = strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
  } else if (st.st_size > INI_FILE_MAX) {
    *why = strerror(EFBIG);
  } else {
    // Read to the end, not to the size fstat gave: the file may change.
    bytes->clear();
    bytes->reserve((size_t)st.st_size);
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = strerror(errno);
        break;
      }
      if (n == 0) {
        result = 0;
        break;
      }
      if (bytes->size() + (size_t)n > INI_FILE_MAX) {
        *why = strerror(EFBIG);
        break;
      }
      bytes->append(buf, (size_t)n);
    }
  }
  close(fd);
  return result;
}

int ini_read_file(const char* path, app_settings_t* s, const char** why) {
  const char* ignored;
  std::string bytes;
  int r = read_whole_file(path, &bytes, why ? why : &ignored);
  if (r == 0) ini_parse((const uint8_t*)bytes.data(), bytes.size(), s);
  return r;
}

// ---- writing --------------------------------------------------------------------
// The section as the program writes it.
static void section_text(const app_settings_t* s, std::string* out) {
  out->append(section_header);
  char buf[512];
  for (const ini_key& k : ini_keys) {
    const char* base = (const char*)s + k.offset;
    switch (k.type) {
    case K_INT: { int32_t v; memcpy(&v, base, 4); snprintf(buf, sizeof buf, k.line, v); out->append(buf); break; }
    case K_U8: snprintf(buf, sizeof buf, k.line, (int)*(const uint8_t*)base); out->append(buf); break;
    case K_U16: { uint16_t v; memcpy(&v, base, 2); snprintf(buf, sizeof buf, k.line, (int)v); out->append(buf); break; }
    case K_DBL: { double v; memcpy(&v, base, 8); snprintf(buf, sizeof buf, k.line, v); out->append(buf); break; }
    case K_TEXT:
    case K_TEXT1: {
      out->append(k.name);
      out->push_back('=');
      size_t n = strnlen(base, APP_TEXT_SIZE);
      for (size_t i = 0; i < n; i++) {
        if (base[i] == '\r') out->append("\\\r\n");
        else out->push_back(base[i]);
      }
      // A last line ending in '\' must not read as a continuation.
      if (k.type == K_TEXT && n > 0 && base[n - 1] == '\\') out->push_back('\x01');
      break;
    }
    }
    out->append("\r\n");
  }
}

// The old file without the program's section(s), whichever line ends they
// have: every other byte stays.
static void copy_other_sections(const std::string& in, std::string* out) {
  const uint8_t* data = (const uint8_t*)in.data();
  size_t i = 0;
  while (i < in.size()) {
    size_t header = header_at(data, in.size(), i);
    if (!header) {
      out->push_back(in[i++]);
    } else {
      i += header;
      // Skip to the next line that begins with '[' and does not continue a
      // text value, continued as the reader continues it (a datapath line
      // ending in '\' is not).
      bool prev_cont = false;
      size_t key_line = i;  // where the key line of a continued text began
      while (i < in.size()) {
        if (in[i] == '[' && !prev_cont) break;
        if (!prev_cont) key_line = i;
        size_t e = in.find('\n', i);
        size_t line_end = e == std::string::npos ? in.size() : e;
        size_t last = line_end;
        if (last > i && in[last - 1] == '\r') last--;
        prev_cont = line_continues(in.data() + key_line, in.size() - key_line, in.data() + i, last - i);
        i = e == std::string::npos ? in.size() : e + 1;
      }
    }
  }
  if (!out->empty() && out->back() != '\n') out->append("\r\n");
}

int ini_write_to(const char* path, const app_settings_t* s, const char** why) {
  const char* ignored;
  if (!why) why = &ignored;
  // An old file that cannot be read whole would lose its other sections.
  std::string in, out;
  if (read_whole_file(path, &in, why) < 0) return -1;
  copy_other_sections(in, &out);
  section_text(s, &out);
  // The new file replaces the old one in one step: there is never a moment
  // without a settings file, and a failed write leaves the old one.
  plat_replace_file dest;
  FILE* f = plat_replace_begin(&dest, path, PLAT_REPLACE_MODE_DEFAULT);
  if (!f) {
    *why = plat_error_text(dest.error);
    return -1;
  }
  if (fwrite(out.data(), 1, out.size(), f) != out.size()) {
    *why = strerror(errno);  // the reason of the write, not of the clean-up
    plat_replace_abort(&dest);
    return -1;
  }
  if (plat_replace_commit(&dest) != 0) {
    *why = plat_error_text(dest.error);
    return -1;
  }
  return 0;
}
