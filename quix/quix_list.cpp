// Listing of the last compile: the op lines (front end) and a hex dump of
// the program, where runs of 16 or more equal bytes at a line start are
// written as one line ("%06x  %02x * 0x%x", then ".." when longer than 16).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "quix/quix.h"
#include "quix/quix_be.h"

struct quix_text_out {
  char *buffer;
  int32_t size, length;
};

static void quix_out(quix_text_out *o, const char *fmt, ...) {
  if (o->length >= o->size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(o->buffer + o->length, (size_t)(o->size - o->length), fmt, ap);
  va_end(ap);
  if (w < 0) return;
  o->length += w;
  if (o->length > o->size - 1) o->length = o->size - 1;
}

static void quix_hex_dump(quix_text_out *o, const uint8_t *p, int32_t len) {
  int32_t i = 0;
  while (i < len) {
    if ((i & 15) == 0) {
      if (i > 0) {
        quix_out(o, "\n");
        int32_t run = 1;
        while (i + run < len && p[i + run] == p[i]) run++;
        if (run >= 16) {
          int32_t lines = run & ~15;
          quix_out(o, "%06x  %02x * 0x%x", i, p[i], lines);
          if (lines > 16) quix_out(o, "\n..");
          i += lines;
          continue;
        }
      }
      quix_out(o, "%06x  ", i);
    }
    quix_out(o, "%02x ", p[i]);
    i++;
  }
  quix_out(o, " (%d bytes)\n", len);
}

void quix_list_program(int flags, char *buffer, int32_t size) {
  if (size < 1) return;
  buffer[0] = 0;
  buffer[size - 1] = 0;
  quix_text_out o = {buffer, size, 0};
  if (flags & 1) {
    quix_list_op_lines(buffer, size);
    o.length = (int32_t)strlen(buffer);
  }
  if ((flags & 2) && quix_program_entry) quix_hex_dump(&o, quix_program_entry, quix_program_length);
}
