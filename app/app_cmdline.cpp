// The command line: the splitter for a whole command-line text, and the
// options, applied from the last argument to the first so that the leftmost
// of two options that set the same thing wins. None of them reaches the
// settings file.
#include "app/app.h"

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

// An option's text whole, or (when it does not fit) not at all: 1 copied.
static int copy_name(char* dst, size_t size, const char* src) {
  if (strlen(src) >= size) {
    dst[0] = 0;
    return 0;
  }
  strcpy(dst, src);
  return 1;
}

// ---- the options ------------------------------------------------------------------
// Each handler gets the whole argument and what follows the option's name
// (after its ':' or '='; null when the name stands alone).
static void opt_win(const char*, const char*) { display_state.fullscreen = 0; }
static void opt_full(const char*, const char*) { display_state.fullscreen = 1; }
static void opt_qme(const char*, const char*) { quit_on_escape = 1; }
static void opt_runonly(const char*, const char*) { run_only = 1; }
static void opt_clip(const char*, const char*) { app_cmdline.clip = 1; }

static void opt_defpic(const char*, const char* file) {
  app_cmdline.defpic_set = copy_name(app_cmdline.defpic, sizeof app_cmdline.defpic, file);
  if (!app_cmdline.defpic_set) app_cmdline.name_refused = 1;
}

static void opt_defwav(const char*, const char* file) {
  app_cmdline.defwav_set = copy_name(app_cmdline.defwav, sizeof app_cmdline.defwav, file);
  if (!app_cmdline.defwav_set) app_cmdline.name_refused = 1;
}

static void opt_extract(const char*, const char*) {
  if (standalone_mode) app_cmdline.extract = 1;
}

// /host, /host:N, /host:N:port: N of 2 or less gives 2, 16 or more 16; the
// address text handed to the transport is the part from the ':' after N.
static void opt_host(const char*, const char* value) {
  app_cmdline_t& c = app_cmdline;
  c.net_mode = 1;
  c.net_players = 2;
  c.net_address[0] = 0;
  if (value) {
    char* end;
    long n = strtol(value, &end, 10);
    if (end == value) n = 2;
    c.net_players = (int)(n <= 2 ? 2 : n >= 16 ? 16 : n);
    const char* colon = strchr(value, ':');
    if (colon) copy_name(c.net_address, sizeof c.net_address, colon);
  }
}

static void opt_join(const char*, const char* value) {
  app_cmdline.net_mode = 2;
  copy_name(app_cmdline.net_address, sizeof app_cmdline.net_address, value ? value : "localhost");
}

static void opt_simlag(const char*, const char* value) {
  long ms = value ? strtol(value, nullptr, 0) : app_settings.timeoutms;
  app_cmdline.simlag_ms = (int)(ms < 0 ? 0 : ms > 5000 ? 5000 : ms);
  app_cmdline.simlag_set = 1;
}

// /W, /WxH, /WxHxF: decimal numbers, each ended by one separator character.
static void opt_size(const char* arg, const char*) {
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

const app_option app_options[] = {
  {"/win", APP_OPT_PLAIN, opt_win},
  {"/full", APP_OPT_PLAIN, opt_full},
  {"/qme", APP_OPT_PLAIN, opt_qme},
  {"/runonly", APP_OPT_PLAIN, opt_runonly},
  {"/clip", APP_OPT_PLAIN, opt_clip},
  {"/defpic", APP_OPT_FILE, opt_defpic},
  {"/defwav", APP_OPT_FILE, opt_defwav},
  {"/extract", APP_OPT_PLAIN, opt_extract},
  {"/host", APP_OPT_COLON, opt_host},
  {"/join", APP_OPT_COLON, opt_join},
  {"/simlag", APP_OPT_COLON, opt_simlag},
  {"/WxHxF", APP_OPT_SIZE, opt_size},
};
const int app_option_count = (int)(sizeof app_options / sizeof app_options[0]);

// Whether `a` is option `o`: its name without regard to case, then the value
// part its form allows. The value part (what follows the separator) goes to
// *value, null when there is none.
static bool option_matches(const app_option& o, const char* a, const char** value) {
  if (o.form == APP_OPT_SIZE) {
    *value = nullptr;
    return a[1] >= '0' && a[1] <= '9';
  }
  size_t n = strlen(o.name);
  if (strncasecmp(a, o.name, n) != 0) return false;
  char next = a[n];
  *value = next ? a + n + 1 : nullptr;
  switch (o.form) {
    case APP_OPT_PLAIN: return next == 0;
    case APP_OPT_COLON: return next == 0 || next == ':';
    case APP_OPT_FILE: return next == '=' || next == ':';
    default: return false;
  }
}

static void apply_one(int index, const char* a) {
  if (a[0] == '/') {
    const char* value;
    for (const app_option& o : app_options)
      if (option_matches(o, a, &value)) {
        o.apply(a, value);
        return;
      }
  }
  // Not an option: the script to load (an argument beginning with '/' that
  // is none of the options is an absolute path here).
  script_arg_index = index;
}

void app_apply_command_line(int argc, char** argv) {
  for (int i = argc - 1; i >= 1; i--)
    if (argv[i]) apply_one(i, argv[i]);
}
