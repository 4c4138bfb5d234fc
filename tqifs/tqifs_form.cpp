// The form: start-up in order (window, palette, scene, render, tone map),
// the key and unload handlers and the idle message loop afterwards.
#include "tqifs/tqifs.h"
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

static const char *const tqifs_caption = "TQ IFS 1.1";

// R = B = floor(i^2 / 256), G = floor(255 - (255 - i)^2 / 256).
void tqifs_picture_palette(uint8_t rgb[256 * 3]) {
  for (int i = 0; i < 256; i++) {
    uint8_t rb = (uint8_t)std::floor(i * i / 256.0);
    rgb[3 * i] = rb;
    rgb[3 * i + 1] = (uint8_t)std::floor(255.0 - (255 - i) * (255 - i) / 256.0);
    rgb[3 * i + 2] = rb;
  }
}

void tqifs_tone_map(void) {
  FrmTqifs &F = tqifs_form;
  uint8_t tone[256];
  for (int v = 0; v < 256; v++) tone[v] = (uint8_t)std::floor(std::sqrt(v / 255.0) * 255.0);
  int32_t d = F.divisor < 1 ? 1 : F.divisor;     // as the BMP writers do
  for (int y = 0; y < TQIFS_H; y++) {
    uint8_t *row = F.pic_row0 + y * F.pic_stride;
    const int32_t *c = tqifs_Count + y * TQIFS_W;
    for (int x = 0; x < TQIFS_W; x++) row[x] = tone[tqifs_MinL(c[x] / d, 255)];
  }
}

void tqifs_Form_KeyDown(int key, int shift) {
  (void)shift;
  if (key != 122) return;                        // F11
  if (tqifs_form.hires) tqifs_SaveHiResBmp();
  tqifs_SaveBmp();
}

void tqifs_Form_Unload(void) { tqifs_form.unloaded = true; }

// A file beside the program, read whole. One that is not there reads as
// empty, as the form's file object gives it; one that is there but is not
// taken (no regular file, a folder, unreadable, 2 GiB and more) reads as
// empty too, and *why says so: "Cannot read PATH: reason".
static std::string tqifs_read_named(const char *name, char *why, size_t n) {
  char path[4400];
  plat_win8_file_path(tqifs_form.folder, name, path, sizeof path);
  std::string text;
  int error = tqifs_read_file(path, &text);
  why[0] = 0;
  if (error && error != ENOENT) snprintf(why, n, "Cannot read %s: %s", path, plat_error_text(error));
  return text;
}

int tqifs_Form_Load(void) {
  tqifs_reset();
  FrmTqifs &F = tqifs_form;
  if (!F.folder[0]) tqifs_set_folder(plat_win8_program_dir());
  if (plat_win8_open(tqifs_caption, TQIFS_W, TQIFS_H, 2) != 0) return TQIFS_NO_WINDOW;
  plat_win8_on_key(tqifs_Form_KeyDown);

  // 1-2: the picture's bitmap and the byte view over it, bottom row first.
  plat_win8_bitmap bm;
  if (plat_win8_describe(&bm) != 0 || bm.bits_per_pixel != 8 || bm.width < TQIFS_W ||
      bm.height < TQIFS_H) {
    plat_win8_message(tqifs_caption, " 8-bit bitmaps only");
    return TQIFS_NOT_8BIT;
  }
  F.pic_row0 = bm.bits + (size_t)(TQIFS_H - 1) * bm.pitch;
  F.pic_stride = -bm.pitch;
  uint8_t rgb[256 * 3];
  tqifs_picture_palette(rgb);
  plat_win8_set_palette(rgb);

  // 3: show the window and let pending messages run.
  plat_win8_repaint();
  plat_win8_pump();
  if (plat_win8_close_requested()) return TQIFS_UNLOADED;

  // 4: the form's seed from the clock-seeded runtime generator.
  tqifs_Randomize((uint64_t)std::chrono::system_clock::now().time_since_epoch().count());
  F.seed = (int32_t)std::floor(tqifs_Rnd() * 2147483648.0);

  // 6-7: palette file, then the scene, applied in order. A palette file
  // that is not taken is said, and the tables keep their defaults; a scene
  // file that is not taken is an error of the scene.
  char why[4608];
  std::string text = tqifs_read_named("TQIFS.pal", why, sizeof why - 40);
  if (why[0]) {
    strcat(why, " (the default palette is used)");
    plat_win8_message(tqifs_caption, why);
  }
  tqifs_read_palette(text.c_str());
  F.x = F.y = 0;
  F.high_speed = true;
  text = tqifs_read_named("TQIFS.TXT", F.scene_error, sizeof F.scene_error);
  if (F.scene_error[0] || tqifs_read_scene(text.c_str()) != 0) {
    plat_win8_message(tqifs_caption, F.scene_error);
    return TQIFS_SCENE_ERROR;
  }
  text.clear();
  text.shrink_to_fit();
  if (F.scene_note[0]) plat_win8_message(tqifs_caption, F.scene_note);
  // A close request while a box was open (or the files were read) ends it
  // here, before the render starts.
  if (plat_win8_close_requested()) return TQIFS_UNLOADED;

  // 8-10: derived values, then render.
  tqifs_prepare();
  F.seed_copy = F.seed;
  F.start_tick = plat_win8_ticks();
  if (tqifs_render() == TQIFS_UNLOADED) return TQIFS_UNLOADED;

  // 11: tone map and repaint.
  tqifs_tone_map();
  plat_win8_repaint();
  return TQIFS_DONE;
}

void tqifs_idle(void) {
  while (!plat_win8_close_requested() && !tqifs_form.unloaded) plat_win8_wait(250);
}
