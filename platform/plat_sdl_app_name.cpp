// The program's name for the desktop. SDL gives it to the sound server with
// every device it opens (PulseAudio's and PipeWire's application.name);
// without it they show "SDL Application".
#include "platform/platform.h"

#include <SDL.h>

void plat_set_app_name(const char* name) { SDL_SetHint(SDL_HINT_APP_NAME, name); }
