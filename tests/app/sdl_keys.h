// Keys as SDL delivers them to the program's window (the offscreen driver's
// event queue), and the message loop's drain that hands them to the window
// procedure, for the tests that drive the real keyboard path.
#pragma once
#include <gtest/gtest.h>

#include <SDL.h>
#include <utility>
#include <vector>

#include "app/app.h"

inline void qp_sdl_key(SDL_Scancode sc, bool down, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// A keystroke: keys going down (true) and up (false) in this order.
using qp_keystroke = std::vector<std::pair<SDL_Scancode, bool>>;
inline void qp_sdl_keys(const qp_keystroke& keys) {
  for (auto& k : keys) qp_sdl_key(k.first, k.second);
}

// Every waiting message to the window procedure, then the key ring is
// published: what the message loop does before it runs a frame.
inline void qp_deliver_messages(void) {
  plat_msg m;
  while (plat_peek_message(&m)) main_window_proc(&m);
  plat_key_ring_publish();
}

// What `push` puts on SDL's queue (keys, typing) delivered to the window
// whole, for the next frame to find. What waits from before goes first: a
// drain ends where the previous poll found the end of SDL's queue, and the
// events are to come in one drain.
template <class F>
void qp_deliver_pushed(F push) {
  qp_deliver_messages();
  push();
  qp_deliver_messages();
}

// A whole keystroke delivered to the window.
inline void qp_deliver_keystroke(const qp_keystroke& keys) {
  qp_deliver_pushed([&] { qp_sdl_keys(keys); });
}

// Ctrl and a key, delivered whole.
inline void qp_deliver_ctrl(SDL_Scancode sc) {
  qp_deliver_keystroke({{SDL_SCANCODE_LCTRL, true}, {sc, true}, {sc, false}, {SDL_SCANCODE_LCTRL, false}});
}
