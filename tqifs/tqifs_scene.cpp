// The form's state, the scene file "TQIFS.TXT", the palette file "TQIFS.pal"
// and the small text procedures they are read with.
#include "tqifs/tqifs.h"
#include "tqifs/tqifs_internal.h"
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

FrmTqifs tqifs_form;
int32_t tqifs_Count[TQIFS_W * TQIFS_H];
int32_t tqifs_CountHD[TQIFS_HD_W * TQIFS_HD_H];
void (*tqifs_group_hook)(int32_t group);

// Picture memory used until a window's picture is bound (tests, benchmarks).
static uint8_t tqifs_pic_mem[TQIFS_W * TQIFS_H];

void tqifs_reset(void) {
  char folder[sizeof tqifs_form.folder];
  memcpy(folder, tqifs_form.folder, sizeof folder);
  memset(&tqifs_form, 0, sizeof tqifs_form);
  memcpy(tqifs_form.folder, folder, sizeof folder);
  memset(tqifs_Count, 0, sizeof tqifs_Count);
  memset(tqifs_CountHD, 0, sizeof tqifs_CountHD);
  memset(tqifs_pic_mem, 0, sizeof tqifs_pic_mem);
  tqifs_form.pic_row0 = tqifs_pic_mem;
  tqifs_form.pic_stride = TQIFS_W;
  tqifs_form.high_speed = true;
}

void tqifs_set_folder(const char *dir) {
  snprintf(tqifs_form.folder, sizeof tqifs_form.folder, "%s", dir ? dir : ".");
}

// ---- text procedures ------------------------------------------------------------
int tqifs_read_file(const char *path, std::string *text) {
  text->clear();
  int error = 0;
  FILE *f = plat_file_open_read(path, &error);
  if (!f) return error;
  long length = plat_file_length(f);
  if (length < 0) error = EFBIG;
  // The text is held whole: a file larger than the memory left is refused,
  // not an abort.
  try {
    if (!error) text->reserve((size_t)length);
    char buf[65536];
    size_t n;
    while (!error && (n = fread(buf, 1, sizeof buf, f)) > 0) {
      if (text->size() + n > (size_t)PLAT_FILE_MAX) error = EFBIG;  // it grew while read
      else text->append(buf, n);
    }
  } catch (const std::bad_alloc &) {
    error = ENOMEM;
  }
  if (!error && ferror(f)) error = errno ? errno : EIO;
  fclose(f);
  if (error) text->clear();
  return error;
}

std::string tqifs_fsoReadFile(const char *path) {
  std::string text;
  tqifs_read_file(path, &text);
  return text;
}

std::string tqifs_GetField(const std::string &text, int n, const char *separator) {
  char sep = separator && separator[0] ? separator[0] : ' ';
  size_t start = 0;
  for (int field = 1; field < n; field++) {
    size_t at = text.find(sep, start);
    if (at == std::string::npos) return std::string();
    start = at + 1;
  }
  if (n < 1) return std::string();
  size_t end = text.find(sep, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string tqifs_CutRight(const std::string &text, int n) {
  if (n <= 0) return text;
  if ((size_t)n >= text.size()) return std::string();
  return text.substr(0, text.size() - n);
}

int32_t tqifs_MinL(int32_t a, int32_t b) { return a < b ? a : b; }

// The longest prefix of s (after blanks and tabs) that reads as a decimal
// number: sign, digits, point, digits, exponent (e or d). Returns its length
// from `from`, 0 when there are no digits.
static size_t tqifs_number_prefix(const std::string &s, size_t from, std::string *out) {
  size_t i = from, digits = 0;
  std::string t;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) t += s[i++];
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') { t += s[i++]; digits++; }
  if (i < s.size() && s[i] == '.') {
    t += s[i++];
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') { t += s[i++]; digits++; }
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    size_t j = i + 1;
    std::string e = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) e += s[j++];
    size_t ed = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') { e += s[j++]; ed++; }
    if (ed) { t += e; i = j; }
  }
  *out = t;
  return i - from;
}

double tqifs_Val(const std::string &field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) i++;
  std::string t;
  if (!tqifs_number_prefix(field, i, &t)) return 0.0;
  return strtod(t.c_str(), nullptr);
}

int tqifs_CLng(const std::string &field, int32_t *out) {
  size_t i = 0, end = field.size();
  while (i < end && (field[i] == ' ' || field[i] == '\t')) i++;
  while (end > i && (field[end - 1] == ' ' || field[end - 1] == '\t')) end--;
  std::string t;
  size_t len = tqifs_number_prefix(field, i, &t);
  if (!len || i + len != end) return -1;            // nothing, or text after the number
  double v = std::nearbyint(strtod(t.c_str(), nullptr));  // halves to even
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return -1;
  *out = (int32_t)v;
  return 0;
}

static int32_t tqifs_clamp_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// ---- line splitting -------------------------------------------------------------------
// Calls fn(line, line number from 1) for every line of at least 2 characters
// counted with its CR, the CR then dropped, the way both files of the program
// are split. An LF end without a CR counts as that CR, so a file with LF ends
// reads as the same file with CR LF ends (its one-letter lines count too).
template <typename Fn>
static void tqifs_each_line(const char *text, Fn fn) {
  int number = 0;
  const char *p = text ? text : "";
  while (*p) {
    const char *lf = strchr(p, '\n');
    size_t len = lf ? (size_t)(lf - p) : strlen(p);
    number++;
    std::string line(p, len);
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    if (line.size() + (cr || lf ? 1 : 0) >= 2 && !fn(line, number)) return;
    if (!lf) break;
    p = lf + 1;
  }
}

// ---- scene file ----------------------------------------------------------------------
// Adds a line to the notes on ignored parts of the scene.
static void tqifs_note(const char *fmt, int a, int b) {
  FrmTqifs &F = tqifs_form;
  size_t used = strlen(F.scene_note);
  if (used) {
    if (used + 2 >= sizeof F.scene_note) return;
    F.scene_note[used++] = '\n';
    F.scene_note[used] = 0;
  }
  snprintf(F.scene_note + used, sizeof F.scene_note - used, fmt, a, b);
}

int tqifs_read_scene(const char *text) {
  FrmTqifs &F = tqifs_form;
  F.scene_error[0] = 0;
  F.scene_note[0] = 0;
  int first_refused = 0;
  int failed = 0;
  tqifs_each_line(text, [&](const std::string &line, int number) -> bool {
    // A field that must be a whole number; reports which one is not.
    auto whole = [&](int field, const char *what, int32_t *out) -> bool {
      std::string s = tqifs_GetField(line, field, " ");
      if (tqifs_CLng(s, out) == 0) return true;
      if (s.empty())
        snprintf(F.scene_error, sizeof F.scene_error,
                 "TQIFS.TXT, line %d: the %s is missing (field %d of \"%.40s\")", number, what,
                 field, line.c_str());
      else
        snprintf(F.scene_error, sizeof F.scene_error,
                 "TQIFS.TXT, line %d: the %s \"%.40s\" is not a whole number", number, what,
                 s.c_str());
      return false;
    };
    char c = line[0];
    if (c == '_') {
      std::string key = tqifs_GetField(line, 1, " ");
      for (char &ch : key) ch = (char)tolower((unsigned char)ch);
      if (key == "_setseed" && !whole(2, "seed", &F.seed)) { failed = 1; return false; }
    } else if (c == 'h') {
      int32_t v[8];
      static const char *what[8] = {"x scale",   "y scale", "x offset", "y offset",
                                    "hit colour", "divisor", "group count", "map count"};
      for (int k = 0; k < 8; k++)
        if (!whole(k + 2, what[k], &v[k])) { failed = 1; return false; }
      if (v[4] < 0 || v[4] > 255) {
        snprintf(F.scene_error, sizeof F.scene_error,
                 "TQIFS.TXT, line %d: the hit colour %d is not within 0 to 255", number, v[4]);
        failed = 1;
        return false;
      }
      F.sx = v[0]; F.sy = v[1]; F.ox = v[2]; F.oy = v[3];
      F.colour = (uint8_t)v[4];
      F.divisor = v[5];
      F.total = tqifs_clamp_i32((double)v[6] * (double)v[5]);
      F.nmaps = v[7];
      if (F.nmaps > TQIFS_MAPS) {
        tqifs_note("TQIFS.TXT, line %d: the scene asks for %d maps; the map table holds 1024, "
                   "only those are used", number, F.nmaps);
        F.nmaps = TQIFS_MAPS;
      }
      if (F.nmaps < 0) F.nmaps = 0;
    } else if (c == 'D') {
      F.hires = true;
      F.total = tqifs_clamp_i32((double)F.total * 16.0);
    } else if (c == 'S') {
      F.high_speed = false;
    } else if (c == 'a' || c == 'p' || c == 's') {
      if (F.map_lines >= TQIFS_MAPS) {         // the table is full: refuse the line
        if (!F.refused_maps) first_refused = number;
        F.refused_maps++;
        return true;
      }
      tqifs_map &m = F.Maps[F.map_lines++];
      m.type = c == 'a' ? TQIFS_AFFINE : c == 'p' ? TQIFS_PROJECTIVE : TQIFS_QUADRATIC;
      m.p = tqifs_Val(tqifs_GetField(line, 2, " "));
      int n = c == 'a' ? 6 : 12;
      for (int k = 0; k < 12; k++) m.c[k] = k < n ? tqifs_Val(tqifs_GetField(line, k + 3, " ")) : 0.0;
    }
    return true;
  });
  if (failed) return -1;
  if (F.refused_maps)
    tqifs_note("TQIFS.TXT: the map table holds 1024 maps; %d more map lines, from line %d on, "
               "were ignored", F.refused_maps, first_refused);
  return 0;
}

// ---- palette file --------------------------------------------------------------------
// Lines 3 .. 258 (from 0) of more than one character hold "R G B".
void tqifs_read_palette(const char *text) {
  FrmTqifs &F = tqifs_form;
  tqifs_each_line(text, [&](const std::string &line, int number) -> bool {
    int index = number - 1;
    if (index < 3 || index > 258) return index < 258;
    double v[3];
    for (int k = 0; k < 3; k++) {
      v[k] = tqifs_Val(tqifs_GetField(line, k + 1, " "));
      v[k] = v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k];
    }
    F.pal_r[index - 3] = (uint8_t)v[0];
    F.pal_g[index - 3] = (uint8_t)v[1];
    F.pal_b[index - 3] = (uint8_t)v[2];
    return index < 258;
  });
}

// ---- derived values ------------------------------------------------------------------
void tqifs_prepare(void) {
  FrmTqifs &F = tqifs_form;
  F.prob_sum = 0;
  int64_t cum = 0;
  for (int k = 0; k < F.nmaps; k++) {
    F.prob_sum += F.Maps[k].p;
    F.prob_cum[k] = F.prob_sum;
    cum += tqifs_clamp_i32(std::nearbyint(F.Maps[k].p * (double)TQIFS_WEIGHT_SCALE));  // halves to even
    F.weight_cum[k] = tqifs_clamp_i32((double)cum);
  }
  if (F.high_speed) F.weight_total = tqifs_clamp_i32(std::floor(F.prob_sum * (double)TQIFS_WEIGHT_SCALE + 0.5));
  if (F.hires) {
    // The window of x and y whose screen position lies strictly inside
    // 0 .. 640 (0 .. 480). A zero scale puts every point on column ox (row oy):
    // all of them pass when that lies inside, none otherwise.
    auto window = [](int32_t s, int32_t o, int size, double *lo, double *hi) {
      if (s != 0) {
        *lo = -(double)o / s;
        *hi = ((double)size - o) / s;
      } else if (o > 0 && o < size) {
        *lo = -INFINITY; *hi = INFINITY;
      } else {
        *lo = INFINITY; *hi = -INFINITY;
      }
    };
    window(F.sx, F.ox, TQIFS_W, &F.xmin, &F.xmax);
    window(F.sy, F.oy, TQIFS_H, &F.ymin, &F.ymax);
  }
  tqifs_build_choice();
}
