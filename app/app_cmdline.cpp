// The command line: the splitter for a whole command-line text, and the
// options, applied from the last argument to the first so that the leftmost
// of two options that set the same thing wins. None of them reaches the
// settings file.
#include "app/app.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

app_cmdline_t app_cmdline;

int split_command_line(char* text, char** argv, int slots) {
  int argc = 0;
  static char exe[] = "exe";
  argv[argc++] = exe;
  char* p = text;
  bool quoted = false;
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p) break;
    bool opened_by_quote = false;
    if (*p == '"') {
      quoted = !quoted;
      opened_by_quote = true;
      p++;
    }
    char* start = p;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') quoted = !quoted;
      p++;
    }
    // The end of the argument: its closing quote goes too when it opened
    // with one.
    bool at_end = *p == 0;
    if (opened_by_quote && p > start && p[-1] == '"') p[-1] = 0;
    if (!at_end) *p++ = 0;
    if (argc < slots - 1) argv[argc++] = start;
    if (at_end) break;
  }
  argv[argc] = nullptr;
  return argc;
}

static bool option_is(const char* arg, const char* name) { return strcasecmp(arg, name) == 0; }

static bool option_prefix(const char* arg, const char* name) {
  return strncasecmp(arg, name, strlen(name)) == 0;
}

// An option's text whole, or (when it does not fit) not at all: 1 copied.
static int copy_name(char* dst, size_t size, const char* src) {
  if (strlen(src) >= size) {
    dst[0] = 0;
    return 0;
  }
  strcpy(dst, src);
  return 1;
}

// /W, /WxH, /WxHxF: decimal numbers, each ended by one separator character.
static void size_option(const char* arg) {
  const char* p = arg + 1;
  long nums[3] = {0, 0, 0};
  int count = 0;
  while (count < 3 && *p) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v < 100000000) v = v * 10 + (*p - '0');
      p++;
    }
    nums[count++] = v;
    if (*p) p++;  // the separator
  }
  if (count >= 1) {
    long w = nums[0];
    display_state.xres = (int32_t)(w < 1 ? 1 : w > APP_MAX_XRES ? (long)APP_MAX_XRES : w);
  }
  if (count >= 2) {
    long h = nums[1];
    display_state.yres = (int32_t)(h < 1 ? 1 : h > APP_MAX_YRES ? (long)APP_MAX_YRES : h);
  }
  if (count >= 3) display_state.fullscreen = 1;
}

static void apply_one(int index, const char* a) {
  app_cmdline_t& c = app_cmdline;
  if (a[0] != '/') {
    script_arg_index = index;
    return;
  }
  if (option_is(a, "/win")) { display_state.fullscreen = 0; return; }
  if (option_is(a, "/full")) { display_state.fullscreen = 1; return; }
  if (option_is(a, "/qme")) { quit_on_escape = 1; return; }
  if (option_is(a, "/runonly")) { run_only = 1; return; }
  if (option_is(a, "/clip")) { c.clip = 1; return; }
  if (option_prefix(a, "/defpic") && (a[7] == '=' || a[7] == ':')) {
    c.defpic_set = copy_name(c.defpic, sizeof c.defpic, a + 8);
    if (!c.defpic_set) c.name_refused = 1;
    return;
  }
  if (option_prefix(a, "/defwav") && (a[7] == '=' || a[7] == ':')) {
    c.defwav_set = copy_name(c.defwav, sizeof c.defwav, a + 8);
    if (!c.defwav_set) c.name_refused = 1;
    return;
  }
  if (option_is(a, "/extract")) {
    if (standalone_mode) c.extract = 1;
    return;
  }
  if (option_is(a, "/host") || (option_prefix(a, "/host") && a[5] == ':')) {
    c.net_mode = 1;
    c.net_players = 2;
    c.net_address[0] = 0;
    if (a[5] == ':') {
      char* end;
      long n = strtol(a + 6, &end, 10);
      if (end == a + 6) n = 2;
      c.net_players = (int)(n <= 2 ? 2 : n >= 16 ? 16 : n);
      const char* colon = strchr(a + 6, ':');
      if (colon) copy_name(c.net_address, sizeof c.net_address, colon);
    }
    return;
  }
  if (option_is(a, "/join") || (option_prefix(a, "/join") && a[5] == ':')) {
    c.net_mode = 2;
    copy_name(c.net_address, sizeof c.net_address, a[5] == ':' ? a + 6 : "localhost");
    return;
  }
  if (option_is(a, "/simlag") || (option_prefix(a, "/simlag") && a[7] == ':')) {
    long ms = a[7] == ':' ? strtol(a + 8, nullptr, 0) : app_settings.timeoutms;
    c.simlag_ms = (int)(ms < 0 ? 0 : ms > 5000 ? 5000 : ms);
    c.simlag_set = 1;
    return;
  }
  if (a[1] >= '0' && a[1] <= '9') {
    size_option(a);
    return;
  }
  // Any other argument beginning with '/' is an absolute script path here.
  script_arg_index = index;
}

void app_apply_command_line(int argc, char** argv) {
  for (int i = argc - 1; i >= 1; i--)
    if (argv[i]) apply_one(i, argv[i]);
}
