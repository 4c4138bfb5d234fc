// Start-up decode of the ten built-in bitmap fonts: each embedded PNG is one
// column of 256 glyphs, decoded into a 32-bit sheet for the text printer.
#include "app/app.h"
#include "app/app_font_data.h"
#include "builtins/builtins.h"
#include "pictures/pictures.h"

#include <cstdlib>

static uint32_t* font_pixels[APP_FONT_COUNT];

int app_fonts_decode(void) {
  int decoded = 0;
  for (int i = 0; i < APP_FONT_COUNT; i++) {
    const app_font_png& f = app_font_pngs[i];
    int w, h;
    if (pic_probe_size(f.data, f.size, &w, &h) != 0) continue;
    free(font_pixels[i]);
    font_pixels[i] = (uint32_t*)calloc((size_t)w * (size_t)h, 4);
    if (!font_pixels[i]) continue;  // a font without memory keeps a null sheet
    if (pic_decode(f.data, f.size, font_pixels[i], w * 4, w, h, 0, 0) != 0) {
      free(font_pixels[i]);
      font_pixels[i] = nullptr;
      continue;
    }
    font_set_sheet(i, font_pixels[i], w * 4, w, h);
    decoded++;
  }
  return decoded;
}

void app_fonts_free(void) {
  for (int i = 0; i < APP_FONT_COUNT; i++) {
    if (font_pixels[i]) font_set_sheet(i, nullptr, 0, 0, 0);
    free(font_pixels[i]);
    font_pixels[i] = nullptr;
  }
}
