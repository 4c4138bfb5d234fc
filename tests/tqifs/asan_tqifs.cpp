// The scene reader, renderer and writers built natively with AddressSanitizer
// and UndefinedBehaviorSanitizer (float-to-int overflow included): edge
// rounding, a full map table, malformed lines and random wild scenes must
// neither touch memory outside the buffers nor convert out of range.
// The window is replaced by the few stubs below.
#include "platform/platform.h"
#include "tqifs/tqifs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- window stubs ------------------------------------------------------------------
static uint32_t fake_ticks;
int plat_win8_open(const char *, int, int, int) { return -1; }
void plat_win8_close(void) {}
int plat_win8_describe(plat_win8_bitmap *) { return -1; }
void plat_win8_set_palette(const uint8_t *) {}
void plat_win8_set_label(const char *) {}
const char *plat_win8_label(void) { return ""; }
void plat_win8_repaint(void) {}
void plat_win8_on_key(plat_win8_key_fn) {}
void plat_win8_pump(void) {}
void plat_win8_wait(int) {}
int plat_win8_close_requested(void) { return 0; }
void plat_win8_poll_keys(int16_t state[256]) { memset(state, 0, 512); }
uint32_t plat_win8_ticks(void) { return fake_ticks += 7; }
float plat_win8_timer(void) { return (float)(fake_ticks / 1000); }
void plat_win8_message(const char *, const char *) {}
const char *plat_win8_program_dir(void) { return "."; }
void plat_close_defer_begin(void) {}
void plat_close_defer_end(void) {}
void plat_win8_file_path(const char *dir, const char *name, char *out, size_t n) {
  snprintf(out, n, "%s/%s", dir, name);
}

static int failures;
#define CHECK(c)                                                   \
  do {                                                             \
    if (!(c)) { fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #c); failures++; } \
  } while (0)

static int render(const std::string &text) {
  tqifs_reset();
  if (tqifs_read_scene(text.c_str()) != 0) return -1;
  tqifs_prepare();
  return tqifs_render();
}

static uint32_t rng = 12345;
static uint32_t next(void) { return rng = rng * 1103515245u + 12345u; }
static double wild(void) {
  static const double picks[] = {0, 1, -1, 0.5, 1e300, -1e300, 1e-300, 3.999, 2e9, -2e9, 7.5};
  uint32_t r = next() >> 8;
  if (r % 3 == 0) return picks[r % (sizeof picks / sizeof *picks)];
  return ((int)(r % 20001) - 10000) / 1000.0;
}

int main() {
  // Edge rounding at the right and top of the HiRes window.
  for (int sx : {3, 6, 13, 25}) {
    double xmax = 640.0 / sx, x = std::nextafter(xmax, 0.0);
    double ymax = 480.0 / sx, y = std::nextafter(ymax, 0.0);
    char line[256];
    snprintf(line, sizeof line, "h %d %d 0 0 1 1 1 1\r\nD\r\na 1 0 0 0 0 %.17g %.17g\r\n", sx, sx, x, y);
    CHECK(render(line) == TQIFS_DONE);
  }
  // More map lines than the table holds, with a scene asking for more maps.
  std::string big = "h 100 100 320 240 1 1 1 5000\r\n";
  for (int i = 0; i < 1100; i++) big += "s 0.001 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 1.1 1.2\r\n";
  CHECK(render(big) == TQIFS_DONE);
  CHECK(tqifs_form.map_lines == 1024 && tqifs_form.refused_maps == 76);
  // Malformed and odd lines.
  const char *odd[] = {"h", "h 1", "h 1 1 1 1 1 1 1 1 1 1 1 1", "_setseed", "_setseed 99999999999",
                       "a", "p 1", "s x y z", "h -5 -5 -2147483648 2147483647 255 -3 2147483647 -1",
                       "h 2147483647 2147483647 2147483647 2147483647 255 2147483647 0 1\r\nD\r\nD\r\na 1 1 0 0 1 0 0",
                       "h 2147483647 -2147483648 2147483647 -2147483648 255 1 2 1\r\nD\r\na 1 1 1 1 1 1e308 -1e308",
                       "\r\n\r\n\r", ""};
  for (const char *t : odd) render(t);
  // Random wild scenes of all three kinds, screen and HiRes, High Speed on and off.
  for (int n = 0; n < 300; n++) {
    char line[512];
    int sx = (int)(next() % 2001) - 1000, sy = (int)(next() % 2001) - 1000;
    if (n % 7 == 0) sx = 0;
    if (n % 11 == 0) sx = 2147483647;
    int ox = (int)(next() % 4001) - 2000, oy = (int)(next() % 4001) - 2000;
    if (n % 13 == 0) ox = -2147483647;
    int maps = 1 + next() % 4;
    snprintf(line, sizeof line, "_setseed %d\r\nh %d %d %d %d %d %d 1 %d\r\n%s%s", (int)next(), sx, sy,
             ox, oy, (int)(next() % 256), (int)(next() % 5), maps, n % 2 ? "D\r\n" : "",
             n % 3 == 0 ? "S\r\n" : "");
    std::string text = line;
    for (int m = 0; m < maps; m++) {
      static const char kinds[] = {'a', 'p', 's'};
      text += kinds[next() % 3];
      text += " " + std::to_string(wild() < 0 ? 0.0 : 0.25);
      for (int k = 0; k < 12; k++) {
        snprintf(line, sizeof line, " %.17g", wild());
        text += line;
      }
      text += "\r\n";
    }
    tqifs_Randomize(n + 1);
    render(text);
    tqifs_tone_map();
  }
  // The writers with a divisor of 0 and negative.
  static uint8_t bmp[TQIFS_BMP_HEADER + TQIFS_HD_W * TQIFS_HD_H];
  tqifs_build_bmp(bmp, tqifs_CountHD, TQIFS_HD_W, TQIFS_HD_H, 0);
  tqifs_build_bmp(bmp, tqifs_Count, TQIFS_W, TQIFS_H, -4);
  CHECK(bmp[0] == 'B' && bmp[1] == 'M');
  // Status text at group 0 and with huge numbers.
  char text[512];
  tqifs_form.groups = 0;
  tqifs_form.elapsed = 2147483647;
  tqifs_form.total = 2147483647;
  tqifs_status_text(text, sizeof text);
  printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
