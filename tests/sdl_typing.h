// Typing as SDL delivers it to the program's window, in any test folder:
// each character as its key going down (with Shift where a US keyboard needs
// it), its text, and the key going up; a line end as the Return key. The
// platform layer joins a character to the key press before it, so text
// without its key would be lost. A character of several UTF-8 bytes comes
// as one text, as SDL delivers it. The mouse's buttons and wheel come as
// SDL's events of them too.
#pragma once
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/plat_test.h"

inline void qp_sdl_push_key(SDL_Scancode sc, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

inline void qp_sdl_type(const char* s) {
  for (; *s; s++) {
    char c = *s;
    if (c == '\r' || c == '\n') {
      qp_sdl_push_key(SDL_SCANCODE_RETURN, true);
      qp_sdl_push_key(SDL_SCANCODE_RETURN, false);
      continue;
    }
    SDL_Scancode sc = SDL_SCANCODE_SPACE;
    bool shift = false;
    if (c >= 'a' && c <= 'z') sc = (SDL_Scancode)(SDL_SCANCODE_A + c - 'a');
    else if (c >= 'A' && c <= 'Z') { sc = (SDL_Scancode)(SDL_SCANCODE_A + c - 'A'); shift = true; }
    else if (c >= '1' && c <= '9') sc = (SDL_Scancode)(SDL_SCANCODE_1 + c - '1');
    else if (c == '0') sc = SDL_SCANCODE_0;
    else if (c == '(' ) { sc = SDL_SCANCODE_9; shift = true; }
    else if (c == ')') { sc = SDL_SCANCODE_0; shift = true; }
    else if (c == '*') { sc = SDL_SCANCODE_8; shift = true; }
    else if (c == ',') sc = SDL_SCANCODE_COMMA;
    else if (c == '.') sc = SDL_SCANCODE_PERIOD;
    else if (c == '=') sc = SDL_SCANCODE_EQUALS;
    else if (c == '+') { sc = SDL_SCANCODE_EQUALS; shift = true; }
    else if (c == '-') sc = SDL_SCANCODE_MINUS;
    else if (c == '_') { sc = SDL_SCANCODE_MINUS; shift = true; }
    else if (c == ';') sc = SDL_SCANCODE_SEMICOLON;
    else if (c == '"') { sc = SDL_SCANCODE_APOSTROPHE; shift = true; }
    else if (c == '/') sc = SDL_SCANCODE_SLASH;
    if (shift) qp_sdl_push_key(SDL_SCANCODE_LSHIFT, true);
    qp_sdl_push_key(sc, true);
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.text[0] = c;
    for (int k = 1; (c & 0xC0) == 0xC0 && k < 4 && (s[1] & 0xC0) == 0x80; k++) t.text.text[k] = *++s;
    ASSERT_EQ(SDL_PushEvent(&t), 1);
    qp_sdl_push_key(sc, false);
    if (shift) qp_sdl_push_key(SDL_SCANCODE_LSHIFT, false);
  }
}

// A mouse button going down or up where the pointer is, as SDL reports it
// to the main window (in window pixels).
inline void qp_sdl_push_button(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_GetMouseState(&e.button.x, &e.button.y);
  e.button.windowID = plat_window_sdl_id();
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// The wheel turned by notches (positive: away from the user).
inline void qp_sdl_push_wheel(int notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}
