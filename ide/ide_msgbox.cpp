// Message boxes drawn inside the program's window with the built-in bitmap
// font, over the last frame shown, the way the file dialogs are: a title
// bar with the caption, the text wrapped to fit the window, and the
// buttons, where the platform's box layout puts them for the window's size
// of the moment. The platform shows every box of the main window's thread
// through here, so that the window keeps reading its events (the window
// manager's ping, exposure) while the box waits for its answer. Keys: Enter
// or Space takes the marked button (the first at the start), Esc the safe
// answer, Y and N answer Yes and No, Tab and the arrows move the mark; a
// button takes a click (pressed and released on it).
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "builtins/builtins.h"

#include <cstring>
#include <string>

namespace {

struct box_state {
  std::string text, caption;  // the characters drawn
  int kind, marked;
  int result;  // 0 while open, else the answer; -1 when the program quits
};

// The box for the frame as it is now.
plat_box_layout layout_of(const box_state &b) {
  plat_box_layout l;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  plat_message_box_layout(b.text.c_str(), b.caption.c_str(), b.kind, frame_target.width, frame_target.height, cw, ch,
                          &l);
  return l;
}

void draw(const box_state &b) {
  plat_box_layout l = layout_of(b);
  int f = ide_font();
  int cw, ch;
  ide_cell_size(&cw, &ch);
  // A dark frame keeps the box apart from a light picture.
  ide_fill_rect(l.x0 - 1, l.y0 - 1, l.x1 + 1, l.y1 + 1, PLAT_BOX_EDGE);
  ide_fill_rect(l.x0, l.y0, l.x1, l.y1, PLAT_BOX_PANEL);
  ide_fill_rect(l.x0, l.y0, l.x1, l.bar_y1, PLAT_BOX_BAR);
  bitmap_text_printf(f, l.caption_x, l.caption_y, 0xFFFFFF, -1, "%.*s", l.caption_columns, b.caption.c_str());
  for (size_t i = 0; i < l.lines.size(); i++)
    bitmap_text_printf(f, l.text_x, l.text_y + (int)i * ch, 0, -1, "%s", l.lines[i].c_str());
  for (int i = 0; i < l.count; i++)
    ide_button_draw(l.button_x[i], l.button_y, l.button_w, l.button_h, l.buttons[i].label, i == b.marked);
}

void key(box_state &b, key_event e) {
  plat_box_layout l = layout_of(b);
  int answer = plat_message_box_key(&l, &b.marked, (e >> 8) & 0xFF, (int)(e & 0xFF),
                                    (e & (KEY_MOD_LSHIFT | KEY_MOD_RSHIFT)) != 0);
  if (answer) b.result = answer;
}

box_state make_box(const char *text, const char *caption, int kind) {
  box_state b;
  // Names in the text and caption are UTF-8 bytes; the font draws their
  // Latin-1 characters, and the lines are laid out in those.
  b.caption = ide_display_text(caption ? caption : "");
  b.text = ide_display_text(text ? text : "");
  b.kind = kind;
  plat_box_button buttons[3];
  int escape;
  plat_message_box_buttons(kind, buttons, &b.marked, &escape);  // Enter's at first
  b.result = 0;
  return b;
}

}  // namespace

void ide_button_draw(int x, int y, int w, int h, const char *label, bool marked) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  ide_fill_rect(x, y, x + w, y + h, marked ? PLAT_BOX_MARKED : PLAT_BOX_EDGE);
  if (!marked) ide_fill_rect(x + 1, y + 1, x + w - 1, y + h - 1, 0xFFFFFF);
  int tx = x + (w - (int)strlen(label) * cw) / 2;
  bitmap_text_printf(ide_font(), tx, y + PLAT_BOX_LABEL_Y, marked ? 0xFFFFFF : 0, -1, "%s", label);
}

void ide_message_box_draw(const char *text, const char *caption, int kind, int marked) {
  box_state b = make_box(text, caption, kind);
  if (marked >= 0 && marked < layout_of(b).count) b.marked = marked;
  draw(b);
}

int ide_message_box(const char *text, const char *caption, int kind) {
  // Drawn into the display's frame: without one there is nothing to draw on.
  uint32_t *px;
  int pitch, w, h;
  if (!plat_window_exists() || lock_frame_buffer(&px, &pitch, &w, &h) != 1) return -1;
  unlock_frame_buffer();
  box_state b = make_box(text, caption, kind);
  ide_modal_loop(
      b.result, [&] { draw(b); }, [&](key_event e) { key(b, e); },
      [&](int x, int y) {
        plat_box_layout l = layout_of(b);
        return plat_message_box_hit(&l, x, y);
      },
      [&](int k) { b.result = layout_of(b).buttons[k].id; }, ide_no_wheel(), IDE_MODAL_BOX);
  // The keys the box took are no script's, as after every modal dialog.
  ide_script_keys_clear();
  if (b.result > 0) return b.result;
  plat_box_layout l = layout_of(b);
  return l.buttons[l.escape].id;
}
