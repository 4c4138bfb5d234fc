// PNG decoder (waits for the file layer's inflate).
#include "pictures/pic_local.h"

int png_decode(const uint8_t *, int) { return -1; }
