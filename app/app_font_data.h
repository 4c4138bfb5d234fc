// The built-in bitmap fonts as the PNG pictures the program carries.
#pragma once

enum { APP_FONT_COUNT = 10 };
struct app_font_png {
  const unsigned char* data;
  int size;
  int cell_w, cell_h;
};
// 4x6, 6x8, 6x10, 7x12, 8x12, 8x13, 8x14, 8x15, 9x16, 12x16.
extern const app_font_png app_font_pngs[APP_FONT_COUNT];
