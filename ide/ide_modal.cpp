// The modal loop of the dialogs and boxes drawn into the frame: while it
// runs, the frame loop waits, the window's events are still read (the
// window manager's ping is answered, an uncovered window painted again),
// and the dialog alone takes the keys and the clicks.
#include "ide/ide_local.h"
#include "builtins/builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The picture the dialog opened on, put back under every drawing of it
// (a dialog laid out anew leaves nothing of its old place) and after it.
struct backdrop {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  void take(const uint32_t *from, int pitch, int fw, int fh) {
    w = fw, h = fh;
    px.resize((size_t)w * (size_t)h);
    for (int y = 0; y < h; y++) memcpy(&px[(size_t)y * w], from + (size_t)y * (pitch / 4), (size_t)w * 4);
  }
  // Into a frame of any size: as it was in one of its own size, stretched
  // over one of another (a window resized while the dialog is open shows
  // the picture all over, not black in its new part).
  void put(uint32_t *to, int pitch, int fw, int fh) const {
    if (w <= 0 || h <= 0) {
      for (int y = 0; y < fh; y++) std::fill(to + (size_t)y * (pitch / 4), to + (size_t)y * (pitch / 4) + fw, 0u);
      return;
    }
    std::vector<int> column((size_t)std::max(fw, 0));
    for (int x = 0; x < fw; x++) column[(size_t)x] = (int)((int64_t)x * w / fw);
    for (int y = 0; y < fh; y++) {
      uint32_t *row = to + (size_t)y * (pitch / 4);
      const uint32_t *src = &px[(size_t)((int64_t)y * h / fh) * w];
      if (fw == w) memcpy(row, src, (size_t)w * 4);
      else
        for (int x = 0; x < fw; x++) row[x] = src[column[(size_t)x]];
    }
  }
};

int dialog_runs;
void (*shown_hook)(void);

}  // namespace

int ide_dialog_runs(void) { return dialog_runs; }
void ide_dialog_shown_hook(void (*hook)(void)) { shown_hook = hook; }

void ide_dialog_run(int *result, void *self, const plat_dialog_fns *fns) {
  // Dialogs nest (a box over a file dialog): each keeps its own.
  frame_target_t saved_target = frame_target;
  script_view_t saved_view = script_view;
  const bool box = fns->is_box != 0;
  plat_msg later[2];
  int later_count = 0;
  auto keep_for_later = [&](const plat_msg &m) {
    int k = 0;
    for (int i = 0; i < later_count; i++)
      if (later[i].kind != m.kind) later[k++] = later[i];
    later[k++] = m;
    later_count = k;
  };
  plat_msg end_request = {};
  backdrop under;
  bool have_backdrop = false, redraw = true;
  int drawn_w = -1, drawn_h = -1, armed = -1;
  // A press the dialog took (a scroll bar's), followed while held; the
  // double-click of the desktop, as it is set when the dialog opens.
  bool dragging = false, second_press = false;
  int drag_x = -1, drag_y = -1;
  plat_double_click_rule double_click;
  plat_double_click_rule_get(&double_click);
  plat_click_memory clicks;
  while (*result == 0) {
    // Drawn first, so that the dialog is seen before its first answer.
    uint32_t *px;
    int pitch, w, h;
    if (lock_frame_buffer(&px, &pitch, &w, &h) == 1) {
      frame_target_set(px, pitch, w, h, 0);
      if (!have_backdrop) {
        menu_restore_under();
        under.take(px, pitch, w, h);
        have_backdrop = true;
      }
      if (w != drawn_w || h != drawn_h) redraw = true;
      if (redraw || !box) {
        under.put(px, pitch, w, h);
        fns->draw(self);
        drawn_w = w, drawn_h = h;
        redraw = false;
        unlock_frame_buffer();
        present_frame();
        if (shown_hook) shown_hook();
      } else {
        unlock_frame_buffer();
      }
    }
    bool resized = false;
    plat_msg m;
    while (*result == 0 && plat_peek_message(&m)) {
      switch (m.kind) {
      case PLAT_MSG_CLOSE:
        if (box) break;
        [[fallthrough]];
      case PLAT_MSG_QUIT:
        *result = -1;
        end_request = m;
        break;
      case PLAT_MSG_SIZE:
      case PLAT_MSG_ACTIVATEAPP:
        plat_window_message_apply(&m);  // no modifier stays held from before
        keep_for_later(m);
        resized |= m.kind == PLAT_MSG_SIZE;
        redraw = true;
        break;
      case PLAT_MSG_PAINT:
        redraw = true;
        break;
      default:
        plat_key_message(&m);
      }
    }
    if (*result != 0) break;
    // A new size is drawn first: the controls are then where they show.
    if (resized) continue;
    plat_key_ring_publish();
    read_keyboard_events();
    // The mouse first: a click (and the wheel's scroll before it) comes
    // before the keys that follow it, such as Enter on the clicked entry.
    float dx, dy, dz;
    int buttons;
    read_mouse_whole(&dx, &dy, &dz, &buttons);
    if (dz != 0 && fns->wheel) {
      fns->wheel(self, dz);
      redraw = true;
    }
    int n;
    const plat_button_event *be = plat_mouse_read_buttons(&n);
    for (int i = 0; i < n && *result == 0; i++) {
      const plat_button_event &e = be[i];
      int hit = fns->hit(self, e.x, e.y);
      if (e.button == 0 && e.down) {
        if (hit >= 0 && fns->press && fns->press(self, hit, e.x, e.y)) {
          dragging = true, armed = -1, clicks = {};
          drag_x = e.x, drag_y = e.y;
          redraw = true;
          continue;
        }
        second_press = plat_double_click(&clicks, &double_click, &e, hit) != 0;
      }
      if (e.button == 0 && !e.down && dragging) {
        // It ends where the button was released.
        if (fns->drag) fns->drag(self, e.x, e.y);
        dragging = false;
        redraw = true;
        continue;
      }
      int k = plat_button_track(&armed, &e, hit);
      if (k >= 0) {
        if (second_press && fns->activate) fns->activate(self, k);
        else fns->act(self, k);
        redraw = true;
      }
    }
    // A taken press follows the pointer until its release.
    if (dragging && !(buttons & 1)) dragging = false;
    if (dragging && fns->drag) {
      int mx, my;
      plat_mouse_position(&mx, &my);
      if (mx != drag_x || my != drag_y) {
        drag_x = mx, drag_y = my;
        fns->drag(self, mx, my);
        redraw = true;
      }
    }
    key_event e;
    while (*result == 0 && (e = read_key_event()) != 0)
      if (key_event_for_text_box(e)) {
        fns->key(self, e);
        redraw = true;
      }
    if (*result != 0) break;
    wait_for_input(15);
  }
  // The picture as it was: a window that runs no frames while inactive, or
  // the dialog that asked, shows it again, and what opens next (the box of
  // a failed load) opens over what the user sees, not over a closed dialog.
  uint32_t *px;
  int pitch, w, h;
  if (have_backdrop && lock_frame_buffer(&px, &pitch, &w, &h) == 1) {
    under.put(px, pitch, w, h);
    unlock_frame_buffer();
    present_frame();
  }
  // A press made while the dialog was open was the dialog's.
  plat_mouse_hold_back();
  dialog_runs++;
  frame_target = saved_target;
  script_view = saved_view;
  while (read_key_event()) {}
  memset(key_states.latch, 0, sizeof key_states.latch);
  for (int i = 0; i < later_count; i++) plat_post_message(&later[i]);
  if (end_request.kind == PLAT_MSG_CLOSE) plat_post_close();
  else if (end_request.kind == PLAT_MSG_QUIT) plat_post_quit(end_request.code);
}
