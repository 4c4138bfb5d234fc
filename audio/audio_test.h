// Test hooks of the audio library: what tests put in the place of a device.
// Nothing in the programs sets them: tests include this header, and the
// library's files that define the hooks.
#pragma once

#include "audio/audio.h"

// Where texts go instead of the speech engine; null: the engine.
extern void (*speech_sink)(const char *text, int queued);
