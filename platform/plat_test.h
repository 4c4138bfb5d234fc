// Test hooks of the platform layer: what tests put in the place of the user
// or the machine, and what they read back of what the layer did. Nothing in
// the programs calls them: tests include this header, and the platform's
// files that define the hooks.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// ---- Processor features ---------------------------------------------------------
// Pretend to be another processor (take the MMX-only or x87 paths):
// cpu_feature_flags becomes flags.
void plat_cpu_override(uint32_t flags);

// ---- Window, display and input ----------------------------------------------------
// Copy of the last presented frame; rows of w*4 bytes. 0 ok, -1 none.
int plat_display_read_presented(uint32_t* out, int w, int h);
// SDL's id of the main window, as its events carry it (0 without one).
uint32_t plat_window_sdl_id(void);
// read_mouse_smoothed at an explicit clock reading (seconds).
void read_mouse_smoothed_at(double now, float* dx, float* dy, float* dz, int* buttons);

// ---- Message boxes and beeps ------------------------------------------------------
// Message boxes answered with scripted replies (taken in order; while none
// is left, boxes are shown). Every box's text and caption is logged.
void plat_message_box_script(const int* replies, int count);
int plat_message_box_count(void);
const char* plat_message_box_text(int i);     // i-th box since the last script call
const char* plat_message_box_caption(int i);
// The beeps since the program started.
int plat_beep_count(void);

// ---- 8-bit picture window (TQIFS) ---------------------------------------------------
// A synthetic key press (queued like a real key-down) and a key held or
// released (seen by plat_win8_poll_keys until released).
void plat_win8_inject_keydown(int vk, int shift);
void plat_win8_inject_hold(int vk, int down);
void plat_win8_inject_close(void);       // as if the user closed the window
