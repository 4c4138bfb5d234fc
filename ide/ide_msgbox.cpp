// Message boxes drawn inside the program's window with the built-in bitmap
// font, over the last frame shown, the way the file dialogs are: a title
// bar with the caption, the text wrapped to fit the window, and the
// buttons. The platform shows every box of the main window's thread
// through here, so that the window keeps reading its events (the window
// manager's ping, exposure) while the box waits for its answer. Keys: Enter
// or Space takes the marked button (the first at the start), Esc the safe
// answer, Y and N answer Yes and No, Tab and the arrows move the mark; a
// click on a button takes it.
#include "ide/ide_local.h"
#include "ide/ide_test.h"
#include "builtins/builtins.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum {
  BOX_COLUMNS = 72,  // the longest line, as a desktop's box keeps to a part of the screen
  BUTTON_GAP = 2,    // cells between buttons
};

struct box_state {
  std::string caption;
  std::vector<std::string> lines;
  plat_box_button buttons[3];
  int count, marked, escape;
  int result;  // 0 while open, else the answer; -1 when the program quits
};

struct box_layout {
  int cw, ch, x0, y0, x1, y1, text_y, button_y, button_h, button_w, buttons_x;
};

int text_columns(int frame_width, int cw) { return std::min<int>(BOX_COLUMNS, std::max(8, frame_width / cw - 4)); }
// Rows besides the text: the title bar, a row above and below the text,
// the buttons and a row under them.
int text_rows(int frame_height, int ch) { return std::max(1, frame_height / ch - 6); }

box_layout layout_of(const box_state &b) {
  box_layout l;
  ide_cell_size(&l.cw, &l.ch);
  int label = 0;
  for (int i = 0; i < b.count; i++) label = std::max(label, (int)strlen(b.buttons[i].label));
  int button_cols = label + 4;
  int all_buttons = b.count * button_cols + (b.count - 1) * BUTTON_GAP;
  int cols = all_buttons;
  for (const std::string &s : b.lines) cols = std::max(cols, (int)s.size());
  cols = std::max(cols, (int)b.caption.size() + 2);
  cols = std::min(cols, text_columns(frame_target.width, l.cw));
  int w = (cols + 4) * l.cw;
  l.button_h = l.ch + 6;
  int h = (l.ch + 2) + l.ch + (int)b.lines.size() * l.ch + l.ch + l.button_h + l.ch;
  ide_panel_centred(w, h, &l.x0, &l.y0, &l.x1, &l.y1);
  l.text_y = l.y0 + l.ch + 2 + l.ch;
  l.button_y = l.text_y + (int)b.lines.size() * l.ch + l.ch;
  l.button_w = button_cols * l.cw;
  l.buttons_x = l.x0 + (w - all_buttons * l.cw) / 2;
  return l;
}

int button_x(const box_layout &l, int i) { return l.buttons_x + i * (l.button_w + BUTTON_GAP * l.cw); }

void draw(const box_state &b) {
  box_layout l = layout_of(b);
  int f = ide_font();
  // A dark frame keeps the box apart from a light picture.
  ide_fill_rect(l.x0 - 1, l.y0 - 1, l.x1 + 1, l.y1 + 1, 0x404040);
  ide_fill_rect(l.x0, l.y0, l.x1, l.y1, 0xE0D8D0);
  ide_fill_rect(l.x0, l.y0, l.x1, l.y0 + l.ch + 2, 0x404880);
  int room = (l.x1 - l.x0) / l.cw - 2;
  bitmap_text_printf(f, l.x0 + l.cw, l.y0 + 1, 0xFFFFFF, -1, "%.*s", room, b.caption.c_str());
  for (size_t i = 0; i < b.lines.size(); i++)
    bitmap_text_printf(f, l.x0 + 2 * l.cw, l.text_y + (int)i * l.ch, 0, -1, "%s", b.lines[i].c_str());
  for (int i = 0; i < b.count; i++) {
    int x = button_x(l, i), y = l.button_y;
    bool marked = i == b.marked;
    ide_fill_rect(x, y, x + l.button_w, y + l.button_h, marked ? 0x000080 : 0x404040);
    if (!marked) ide_fill_rect(x + 1, y + 1, x + l.button_w - 1, y + l.button_h - 1, 0xFFFFFF);
    const char *s = b.buttons[i].label;
    int tx = x + (l.button_w - (int)strlen(s) * l.cw) / 2;
    bitmap_text_printf(f, tx, y + 3, marked ? 0xFFFFFF : 0, -1, "%s", s);
  }
}

void key(box_state &b, key_event e) {
  int scan = (e >> 8) & 0xFF, c = ide_upper(e & 0xFF);
  bool shift = (e & (KEY_MOD_LSHIFT | KEY_MOD_RSHIFT)) != 0;
  switch (scan) {
  case SC_ESCAPE: b.result = b.buttons[b.escape].id; return;
  case SC_ENTER: case SC_KP_ENTER: case SC_SPACE: b.result = b.buttons[b.marked].id; return;
  case SC_LEFT: case SC_UP: b.marked = (b.marked + b.count - 1) % b.count; return;
  case SC_RIGHT: case SC_DOWN: b.marked = (b.marked + 1) % b.count; return;
  case SC_TAB: b.marked = (b.marked + (shift ? b.count - 1 : 1)) % b.count; return;
  }
  for (int i = 0; i < b.count; i++)
    if (c && c == b.buttons[i].mnemonic) b.result = b.buttons[i].id;
}

void click(box_state &b, int x, int y) {
  box_layout l = layout_of(b);
  if (y < l.button_y || y >= l.button_y + l.button_h) return;
  for (int i = 0; i < b.count; i++)
    if (x >= button_x(l, i) && x < button_x(l, i) + l.button_w) b.result = b.buttons[i].id;
}

// The box of a text for a frame of the given size.
box_state make_box(const char *text, const char *caption, int kind, int frame_w, int frame_h) {
  box_state b;
  // Names in the text and caption are UTF-8 bytes; the font draws their
  // Latin-1 characters, and the lines are laid out in those.
  b.caption = ide_display_text(caption ? caption : "");
  std::string chars = ide_display_text(text ? text : "");
  b.count = plat_message_box_buttons(kind, b.buttons, &b.marked, &b.escape);
  b.result = 0;
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int cols = text_columns(frame_w, cw), rows = text_rows(frame_h, ch);
  std::vector<char> shown((size_t)(cols + 1) * (size_t)rows + 1);
  plat_message_box_lines(chars.c_str(), cols, rows, shown.data(), shown.size());
  for (const char *p = shown.data();;) {
    const char *end = strchr(p, '\n');
    b.lines.emplace_back(p, end ? (size_t)(end - p) : strlen(p));
    if (!end) break;
    p = end + 1;
  }
  return b;
}

}  // namespace

void ide_message_box_draw(const char *text, const char *caption, int kind, int marked) {
  box_state b = make_box(text, caption, kind, frame_target.width, frame_target.height);
  if (marked >= 0 && marked < b.count) b.marked = marked;
  draw(b);
}

int ide_message_box(const char *text, const char *caption, int kind) {
  // Drawn into the display's frame: without one there is nothing to draw on.
  uint32_t *px;
  int pitch, w, h;
  if (!plat_window_exists() || lock_frame_buffer(&px, &pitch, &w, &h) != 1) return -1;
  // The frame as it was, for after the box: a dialog that asked, or a
  // window that runs no frames while inactive, shows it again.
  std::vector<uint32_t> under(px, px + (size_t)(pitch / 4) * (size_t)h);
  unlock_frame_buffer();
  box_state b = make_box(text, caption, kind, w, h);
  ide_modal_loop(b.result, [&] { draw(b); }, [&](key_event e) { key(b, e); },
                 [&](int x, int y) { click(b, x, y); }, ide_no_wheel(), IDE_MODAL_BOX);
  int w2, h2, pitch2;
  if (lock_frame_buffer(&px, &pitch2, &w2, &h2) == 1) {
    if (w2 == w && h2 == h && pitch2 == pitch) memcpy(px, under.data(), under.size() * 4);
    unlock_frame_buffer();
    present_frame();
  }
  // The keys the box took are no script's, as after every modal dialog.
  ide_script_keys_clear();
  return b.result > 0 ? b.result : b.buttons[b.escape].id;
}
