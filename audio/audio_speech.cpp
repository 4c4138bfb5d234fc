// Speech: playtext formats numbers into a sentence and hands it to the
// speech engine, which speaks it on its own thread. A text that begins with
// a comma waits for what is being said; any other text cuts it off.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/audio_local.h"
#include "audio/audio_test.h"

static int speech_state;  // 0 none (made on first use), 1 ready, -1 failed (not retried)
static std::mutex speech_lock;
void (*speech_sink)(const char *text, int queued);

enum { SPEECH_TEXT_MAX = 2048, SPEECH_MAX_CONVERSIONS = 64 };

// The conversions playtext formats: '%', then flags, a width, a precision
// and at most one 'l', then e, E, f, g or G; "%%" is a percent sign. Anything
// else (an argument width '*', a long double 'L', integer, character, string
// and pointer conversions) is refused: each would read an argument that is
// not a double. Returns the number of conversions, -1 when refused.
int speech_count_conversions(const char *format) {
  int n = 0;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0", *p)) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == 'l') p++;
    if (!*p || !strchr("eEfgG", *p)) return -1;
    n++;
  }
  return n;
}

int speech_format(char *out, int size, const char *format, const double *args, int nargs) {
  int n = speech_count_conversions(format);
  if (n < 0 || n > nargs) {
    snprintf(out, size, "invalid %%");
    return -1;
  }
  int o = 0, k = 0;
  out[0] = 0;
  for (const char *p = format; *p && o < size - 1;) {
    if (*p != '%') {
      out[o++] = *p++;
      continue;
    }
    if (p[1] == '%') {
      out[o++] = '%';
      p += 2;
      continue;
    }
    // One conversion, formatted by itself with its double.
    const char *q = p + 1;
    while (!strchr("eEfgG", *q)) q++;
    char spec[64];
    int len = (int)(q - p + 1);
    if (len >= (int)sizeof spec) {
      snprintf(out, size, "invalid %%");
      return -1;
    }
    memcpy(spec, p, len);
    spec[len] = 0;
    int w = snprintf(out + o, size - o, spec, args[k++]);
    if (w < 0) break;
    o += w < size - o ? w : size - 1 - o;
    p = q + 1;
  }
  out[o] = 0;
  return o;
}

double speak_text(const char *text) {
  if (!text) return 0;
  plat_busy_enter();
  int handed = 0;
  {
    std::lock_guard<std::mutex> lock(speech_lock);
    int queued = text[0] == ',';
    const char *t = queued ? text + 1 : text;
    if (speech_sink) {
      speech_sink(t, queued);
      handed = 1;
    } else {
      if (speech_state == 0) speech_state = speech_engine_open() == 0 ? 1 : -1;
      if (speech_state == 1) handed = speech_engine_say(t, queued) == 0;
    }
  }
  plat_busy_leave();
  return handed;
}

double playtext(const char *format, ...) {
  if (!format) return -1;
  int n = speech_count_conversions(format);
  double args[SPEECH_MAX_CONVERSIONS];
  char text[SPEECH_TEXT_MAX];
  // Calls from compiled scripts carry no argument count: one double is read
  // per conversion, and a format with more conversions than any call could
  // pass is refused.
  if (n < 0 || n > SPEECH_MAX_CONVERSIONS) {
    snprintf(text, sizeof text, "invalid %%");
  } else {
    va_list ap;
    va_start(ap, format);
    for (int i = 0; i < n; i++) args[i] = va_arg(ap, double);
    va_end(ap);
    speech_format(text, sizeof text, format, args, n);
  }
  return speak_text(text);
}

void speech_probe(void) {
  std::lock_guard<std::mutex> lock(speech_lock);
  if (speech_state == 0 && !speech_sink) speech_state = speech_engine_open() == 0 ? 1 : -1;
}

int speech_available(void) {
  std::lock_guard<std::mutex> lock(speech_lock);
  return speech_state;
}

void speech_release(void) {
  std::lock_guard<std::mutex> lock(speech_lock);
  if (speech_state == 1) speech_engine_close();
  speech_state = 0;
}
