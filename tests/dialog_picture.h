// What a drawn dialog or box showed while it was open. Once it ends the
// window shows the picture under it again, so a test that looks at a dialog
// reads it each time it is presented, through the dialogs' loop's hook.
// With `escape_at` n, the n-th picture is followed by an Esc: the dialog
// ends after showing what the keys queued before it did (its first pass
// draws it, then takes them); `on_show` (n) may queue more input after the
// n-th picture (a click the loop takes after the keys before it: a pass
// reads the mouse before the keys).
#pragma once
#include "ide/ide_test.h"
#include "platform/plat_test.h"
#include "tests/sdl_typing.h"

#include <cstdint>
#include <functional>
#include <vector>

struct qp_dialog_picture {
  static inline std::vector<uint32_t> last;  // the last picture shown with a dialog, w * h pixels
  static inline int w, h, shows, escape_at;
  static inline std::function<void(int)> on_show;
  static void take() {
    last.assign((size_t)w * (size_t)h, 0);
    if (plat_display_read_presented(last.data(), w, h) != 0) last.clear();
    ++shows;
    if (on_show) on_show(shows);
    if (shows == escape_at) {
      qp_sdl_push_key(SDL_SCANCODE_ESCAPE, true);
      qp_sdl_push_key(SDL_SCANCODE_ESCAPE, false);
    }
  }
  qp_dialog_picture(int width, int height, int escape_after = 0) {
    w = width, h = height, shows = 0, escape_at = escape_after;
    last.clear();
    on_show = nullptr;
    ide_dialog_shown_hook(take);
  }
  ~qp_dialog_picture() {
    ide_dialog_shown_hook(nullptr);
    on_show = nullptr;
  }
  qp_dialog_picture(const qp_dialog_picture &) = delete;
  qp_dialog_picture &operator=(const qp_dialog_picture &) = delete;
};
