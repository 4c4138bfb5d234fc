// Picture library: size probe and decoders for PNG, JPEG, GIF, TGA, BMP,
// PCX, DDS and 8-bit cel pictures held whole in memory.
//
// Pixels are 32-bit 0xAARRGGBB values (blue in the lowest byte). A decoder
// writes picture pixel (px, py) to destination pixel (x_offset + px,
// y_offset + py); pixels outside the destination are skipped and destination
// pixels the picture does not cover are left as they were.
//
// One picture is decoded at a time: the decoders share one static state
// (and the inflate state of the file layer), so never decode while a
// deflated archive member is being read, and never from two threads.
#pragma once
#include <stdint.h>

// Largest picture the library hands out: width * height * 4 bytes must fit
// a signed 32-bit size, so callers may compute buffer sizes in int.
#define PIC_MAX_PIXELS 0x1FFFFFFF

// Reads the picture's size from its header without looking at pixel data.
// Sets *width and *height to 0 first; an unknown format, fewer than 16
// bytes, a size of 0 or less, or more than PIC_MAX_PIXELS pixels leave 0, 0.
// The size is always positive: a BMP stored top-down (negative height in
// its header) probes with its real, positive height. Returns 0 when a size
// was found, -1 otherwise.
int pic_probe_size(const void *data, int length, int *width, int *height);

// Decodes the picture into dest (pitch in bytes, dest_width x dest_height
// pixels) at the given offset, which may be negative. Returns 0 on success
// (also for a picture that lies wholly outside the destination, and for a
// truncated picture, of which what was there is drawn), -1 for an unknown
// format or a refused or corrupt picture. Pixels written before a failure
// stay. Never reads outside data[0..length) nor writes outside the
// destination rectangle.
int pic_decode(const void *data, int length, uint32_t *dest, int pitch,
               int dest_width, int dest_height, int x_offset, int y_offset);
