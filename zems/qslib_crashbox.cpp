// The "Crash!" box of an internal failure, through the platform's message
// boxes (the native sanitizer build of the tests prints it instead).
#include "platform/platform.h"
#include "zems/zems_int.h"

void zems_show_crash_box(const char *text) { plat_message_box(text, "Crash!", PLAT_MB_OK); }
