// Where the programs' windows go: SDL's video on a real display (X11,
// Wayland, the console's KMS/DRM), or on a headless driver (offscreen,
// dummy) only when SDL_VIDEODRIVER names it, as the tests do. Left to
// itself, SDL falls back to its offscreen driver when no display answers,
// and the program would run on with no window, drawing frames nobody sees,
// until it is killed. Instead start-up ends with one line on stderr that
// says why no window could be made and which display was tried.
#include "platform/platform.h"
#include "platform/plat_sdl_internal.h"

#include <SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool plat_sdl_driver_headless(const char* name) {
  return name && (!strcmp(name, "offscreen") || !strcmp(name, "dummy") || !strcmp(name, "evdev"));
}

static const char* env_text(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// The display variables SDL chose by: "DISPLAY is :0", "DISPLAY is not set",
// then WAYLAND_DISPLAY and SDL_VIDEODRIVER where they are set.
static std::string display_tried(void) {
  const char* x = env_text("DISPLAY");
  std::string s = x ? std::string("DISPLAY is ") + x : "DISPLAY is not set";
  if (const char* w = env_text("WAYLAND_DISPLAY")) s += std::string(", WAYLAND_DISPLAY is ") + w;
  const char* d = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (d && *d) s += std::string(", SDL_VIDEODRIVER is ") + d;
  return s;
}

void plat_sdl_window_refused(const char* reason) {
  fprintf(stderr, "%s: cannot open a window: %s (%s)\n", program_invocation_short_name,
          reason && *reason ? reason : "no reason given", display_tried().c_str());
}

// A driver SDL may try unasked. Wayland without WAYLAND_DISPLAY and without
// XDG_RUNTIME_DIR has no server to find, and its library would only print a
// complaint of its own beside the one line.
static bool driver_worth_trying(const char* name) {
  if (plat_sdl_driver_headless(name)) return false;
  if (!strcmp(name, "wayland")) return env_text("WAYLAND_DISPLAY") || env_text("XDG_RUNTIME_DIR");
  return true;
}

// The driver the environment points at: x11 with DISPLAY, wayland with
// WAYLAND_DISPLAY. Its failure is the reason given.
static bool driver_named_by_display(const char* name) {
  return (!strcmp(name, "x11") && env_text("DISPLAY")) ||
         (!strcmp(name, "wayland") && env_text("WAYLAND_DISPLAY"));
}

int plat_sdl_video_start(void) {
  const Uint32 systems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (asked && *asked) {
    // The user's (or the test's) choice, headless drivers included.
    if (SDL_InitSubSystem(systems) == 0) return 0;
    plat_sdl_window_refused(SDL_GetError());
    return -1;
  }
  // SDL's own order, the headless drivers left out: each real driver in
  // turn, named for the attempt alone.
  std::string reason;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char* name = SDL_GetVideoDriver(i);
    if (!name || !driver_worth_trying(name)) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, name);
    bool started = SDL_InitSubSystem(systems) == 0;
    if (!started && reason.empty() && driver_named_by_display(name)) reason = SDL_GetError();
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (started) return 0;
  }
  plat_sdl_window_refused(reason.empty() ? "no display" : reason.c_str());
  return -1;
}
