// The menu bar: one static table of rows with their depth in the tree, their
// check mark and a label that holds the mnemonic and the shortcut; the tree
// walk, the keyboard navigation, the frame's Alt and pointer routing, and the
// drawing with its measuring pass for the pointer.
#include "ide/ide_local.h"
#include "builtins/builtins.h"
#include "net/net.h"

#include <cstring>
#include <initializer_list>
#include <vector>

int menu_open = -1;
int menu_last_item;
int menu_hover = -1;
int menu_measure_result = -1;

// ---- the commands of rows whose owners take other arguments -----------------

static void menu_open_file(int v) { file_open_dialog(v); }
static void menu_save(int v) { file_save(v); }
static void menu_save_as(int v) { file_save_as_dialog(v); }
static void menu_copy(int v) { edit_copy(v); }
static void menu_paste(int) { edit_paste(nullptr); }
static void menu_pick(int v) { edit_pick_file_or_colour(v); }
static void menu_find_next(int v) { find_next(v); }
static void menu_select_all(int v) { edit_select_all(v); }
static void menu_exit(int) {
  if (ide_host.exit_command) ide_host.exit_command();
}
static void menu_net_host(int v) {
  if (ide_host.net_host) ide_host.net_host(v);
  else menu_not_available("Hosting a network game");
}
static void menu_net_join(int v) {
  if (ide_host.net_join) ide_host.net_join(v);
  else menu_not_available("Joining a network game");
}
static void menu_net_disconnect(int v) {
  if (menu_host.net_disconnect) menu_host.net_disconnect(v);
  else if (net_connected()) net_disconnect(v);
}
static void menu_snd_select(int v) {
  if (menu_host.snd_select) menu_host.snd_select(v);
  else menu_not_available("Selecting the default sound");
}
static void menu_pic_select(int v) {
  if (ide_host.pic_select) ide_host.pic_select(v);
  else menu_not_available("Selecting the default picture");
}

#include "ide/ide_menu_table.inc"

// ---- rows -------------------------------------------------------------------

int menu_item_depth(int row) {
  if (row < 0 || row > MENU_TABLE_ROWS) return 0;
  return menu_table[row].depth;
}

static bool row_is_separator(int row) { return strcmp(menu_table[row].label, "-") == 0; }
static bool row_checked(int row) { return (menu_table[row].flags & MENU_CHECKED) != 0; }

// The mnemonic character (A-Z for letters), 0 for none.
static int row_mnemonic(int row) {
  const char *u = strchr(menu_table[row].label, '_');
  if (!u || !u[1] || u[1] == '\t') return 0;
  return ide_upper((unsigned char)u[1]);
}

int menu_first_child(int row) {
  if (row < 0 || row >= MENU_TABLE_ROWS) return -1;
  int d = menu_item_depth(row);
  for (int i = row + 1; i < MENU_TABLE_ROWS; i++) {
    if (menu_item_depth(i) != d + 1) return -1;
    if (!row_is_separator(i)) return i;
  }
  return -1;
}

static bool has_submenu(int row) {
  if (row < 0 || row + 1 >= MENU_TABLE_ROWS) return false;
  return menu_item_depth(row + 1) == menu_item_depth(row) + 1 && !row_is_separator(row + 1);
}

int menu_parent(int row) {
  if (row <= 0 || row >= MENU_TABLE_ROWS) return -1;
  int d = menu_item_depth(row);
  if (d == 0) return -1;
  for (int i = row - 1; i >= 0; i--) {
    int di = menu_item_depth(i);
    if (di == d - 1) return i;
    if (di < d - 1) return -1;
  }
  return -1;
}

int menu_next_sibling(int row) {
  if (row < 0 || row >= MENU_TABLE_ROWS) return -1;
  int d = menu_item_depth(row);
  for (int i = row + 1; i < MENU_TABLE_ROWS; i++) {
    int di = menu_item_depth(i);
    if (di < d) return -1;
    if (di == d && !row_is_separator(i)) return i;
  }
  return -1;
}

int menu_prev_sibling(int row) {
  if (row <= 0 || row >= MENU_TABLE_ROWS) return -1;
  int d = menu_item_depth(row);
  for (int i = row - 1; i >= 0; i--) {
    int di = menu_item_depth(i);
    if (di < d) return -1;
    if (di == d && !row_is_separator(i)) return i;
  }
  return -1;
}

static int first_sibling(int row) {
  for (int p; (p = menu_prev_sibling(row)) >= 0;) row = p;
  return row;
}
static int last_sibling(int row) {
  for (int n; (n = menu_next_sibling(row)) >= 0;) row = n;
  return row;
}
static int bar_title_of(int row) {
  for (int p; (p = menu_parent(row)) >= 0;) row = p;
  return row;
}

void menu_open_first(void) { menu_open = 0; }

void menu_close(void) { menu_open = -1; }

// A leaf row runs its command; the menu is closed first, so that a dialog the
// command opens has the screen to itself.
static void run_row(int row) {
  menu_open = row;
  menu_last_item = row;
  menu_open = -1;
  if (menu_table[row].handler) menu_table[row].handler(menu_table[row].value);
}

// Opens a row with a submenu at its first child, or runs a leaf.
static void choose_row(int row) {
  if (has_submenu(row)) menu_open = menu_first_child(row);
  else run_row(row);
}

// ---- keys -------------------------------------------------------------------

// menu_mnemonic_letter: ide_mnemonic.cpp.

int menu_key(key_event e) {
  if (menu_open < 0 || menu_open >= MENU_TABLE_ROWS) return 0;
  int scan = (e >> 8) & 0xFF;
  // Mnemonics: the open item's level first, then each level above it.
  int letter = scan < 0x34 ? menu_mnemonic_letter(scan) : 0;
  if (letter) {
    for (int level = menu_open; level >= 0; level = menu_parent(level)) {
      for (int r = first_sibling(level); r >= 0; r = menu_next_sibling(r)) {
        if (row_mnemonic(r) != letter) continue;
        choose_row(r);
        return 1;
      }
    }
  }
  int r = menu_open, d = menu_item_depth(r);
  switch (scan) {
  case SC_ESCAPE:
    menu_open = -1;
    menu_last_item = 0;
    return 1;
  case SC_ENTER:
  case SC_KP_ENTER:
    menu_hover = -2;
    choose_row(r);
    return 1;
  case SC_DOWN:
    if (d == 0) {
      int c = menu_first_child(r);
      if (c >= 0) menu_open = c;
    } else {
      int n = menu_next_sibling(r);
      menu_open = n >= 0 ? n : first_sibling(r);
    }
    break;
  case SC_UP:
    if (d == 0) {
      int c = menu_first_child(r);
      if (c >= 0) menu_open = last_sibling(c);
    } else {
      int p = menu_prev_sibling(r);
      menu_open = p >= 0 ? p : last_sibling(r);
    }
    break;
  case SC_RIGHT:
    if (d == 0) {
      int n = menu_next_sibling(r);
      menu_open = n >= 0 ? n : 0;
    } else if (has_submenu(r)) {
      menu_open = menu_first_child(r);
    } else {
      int n = menu_next_sibling(bar_title_of(r));
      if (n < 0) n = 0;
      int c = menu_first_child(n);
      menu_open = c >= 0 ? c : n;
    }
    break;
  case SC_LEFT:
    if (d == 0) {
      int p = menu_prev_sibling(r);
      menu_open = p >= 0 ? p : last_sibling(0);
    } else if (d == 1) {
      int p = menu_prev_sibling(bar_title_of(r));
      if (p < 0) p = last_sibling(0);
      int c = menu_first_child(p);
      menu_open = c >= 0 ? c : p;
    } else {
      menu_open = menu_parent(r);
    }
    break;
  default:
    return 0;
  }
  menu_last_item = 0;
  menu_hover = -2;
  return 1;
}

// ---- the frame's routing ------------------------------------------------------

// Latch values of the Alt keys: the platform writes 3 on a press and clears
// bit 0 on the release; bit 2 marks a press the menu has seen.
enum { LATCH_DOWN = 1, LATCH_PRESSED = 2, LATCH_SEEN = 4 };

// Set when a key other than Shift, Ctrl and Alt went down while Alt was
// held: that Alt was part of a combination (Alt+F, Alt+F4) and its release
// toggles nothing.
static bool alt_combined;

void ide_alt_combination(void) { alt_combined = true; }

static bool is_modifier(int scan) {
  return scan == SC_LSHIFT || scan == SC_RSHIFT || scan == SC_LCTRL || scan == SC_RCTRL ||
         scan == SC_LALT || scan == SC_RALT;
}

// A press and release of Alt alone toggles the menu bar, on the release, as
// window menus do: so an Alt that turns out to be part of a combination
// (Alt+F4 closing the program, Alt with a mnemonic) never flashes the menu.
// A whole keystroke may fall between two frames: Ctrl counts when it was
// held at the Alt key's press, and a combination when its key went down
// after that press with Alt held, even if it is up again by now.
static bool pressed_with_alt_after(int alt_key) {
  uint32_t since = key_states.press_order[alt_key];
  for (int k = 0; k < 256; k++) {
    if (k == SC_LALT || k == SC_RALT || k == SC_LSHIFT || k == SC_RSHIFT) continue;
    if (key_states.press_order[k] > since && (key_press_modifiers(k) & (KEY_MOD_LALT | KEY_MOD_RALT))) return true;
  }
  return false;
}

void menu_alt_toggle(void) {
  if (run_only) return;
  uint8_t *latch = key_states.latch;
  const uint32_t ctrl = KEY_MOD_LCTRL | KEY_MOD_RCTRL;
  if (key_states.down[SC_LCTRL] || key_states.down[SC_RCTRL]) latch[SC_LALT] = latch[SC_RALT] = 0;
  for (int k : {SC_LALT, SC_RALT})
    if ((latch[k] & LATCH_PRESSED) && !(latch[k] & LATCH_SEEN) && (key_press_modifiers(k) & ctrl)) latch[k] = 0;
  bool held = false;
  for (int k : {SC_LALT, SC_RALT}) {
    if ((latch[k] & LATCH_PRESSED) && !(latch[k] & LATCH_SEEN)) {
      if (!((latch[SC_LALT] | latch[SC_RALT]) & LATCH_SEEN)) alt_combined = false;
      latch[k] |= LATCH_SEEN;
    }
    if ((latch[k] & LATCH_SEEN) && (latch[k] & LATCH_DOWN)) held = true;
  }
  if (held)
    for (int k = 0; k < 256; k++)
      if (key_states.down[k] && !is_modifier(k)) alt_combined = true;
  for (int k : {SC_LALT, SC_RALT}) {
    if ((latch[k] & LATCH_SEEN) && !(latch[k] & LATCH_DOWN)) {
      if (pressed_with_alt_after(k)) alt_combined = true;
      latch[SC_LALT] = latch[SC_RALT] = 0;
      if (!alt_combined) {
        if (menu_open >= 0) {
          menu_open = -1;
          menu_last_item = 0;
        } else {
          menu_open = 0;
        }
      }
      // Tapping Alt reopens the menu where a command last ran.
      if (menu_open == 0) menu_open = menu_last_item;
      break;
    }
  }
}

static int measured_x = -1 << 30, measured_y = -1 << 30;

void menu_pointer_step(void) {
  if (menu_open < 0) return;
  int mx = (int)(ide_frame.pointer_x + (ide_frame.pointer_x < 0 ? -0.5f : 0.5f));
  int my = (int)(ide_frame.pointer_y + (ide_frame.pointer_y < 0 ? -0.5f : 0.5f));
  if (mx != measured_x || my != measured_y) {
    measured_x = mx;
    measured_y = my;
    menu_draw(0, 0, 0, 1);
    int r = menu_measure_result;
    if (r >= 0 || menu_hover >= 0) menu_hover = r;
    if (r >= 0) {
      menu_last_item = 0;
      menu_open = has_submenu(r) ? menu_first_child(r) : r;
    }
  }
  if ((ide_frame.buttons & 1) && !(ide_frame.prev_buttons & 1)) {
    if (menu_open >= 0 && menu_hover >= 0) {
      choose_row(menu_hover);
    } else {
      menu_last_item = 0;
      menu_open = -1;
    }
  }
}

void menu_frame_route(void) {
  if (run_only) return;
  menu_alt_toggle();
  if (menu_open >= 0) window_hotkeys_and_drag(nullptr);
  if (menu_open >= 0) menu_pointer_step();
}

// ---- drawing ------------------------------------------------------------------

enum : int {
  MENU_BACK = 0xE0D8D0, MENU_LIGHT = 0xFFF8EF, MENU_SHADE = 0xA09890, MENU_RED = 0xFF0000,
};

// The pixels under the menu drawn by the last frame: every fill keeps what it
// covers (clipped to the frame), and putting the pieces back in reverse order
// gives the picture as it was before the menu was drawn.
struct under_piece { int x0, y0, x1, y1; size_t at; };
static std::vector<under_piece> under_pieces;
static std::vector<uint32_t> under_pixels;
static bool under_keep;
static int under_width, under_height;

static void fill_rect(int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (under_keep) {
    int cx0 = x0 < 0 ? 0 : x0, cy0 = y0 < 0 ? 0 : y0;
    int cx1 = x1 > frame_target.width ? frame_target.width : x1;
    int cy1 = y1 > frame_target.height ? frame_target.height : y1;
    if (cx0 < cx1 && cy0 < cy1 && frame_target.base) {
      under_pieces.push_back({cx0, cy0, cx1, cy1, under_pixels.size()});
      for (int y = cy0; y < cy1; y++) {
        const uint32_t *row = (const uint32_t *)((const uint8_t *)frame_target.base + (size_t)y * frame_target.pitch);
        under_pixels.insert(under_pixels.end(), row + cx0, row + cx1);
      }
    }
  }
  ide_fill_rect(x0, y0, x1, y1, rgb);
}

void menu_frame_draw(void) {
  under_pieces.clear();
  under_pixels.clear();
  if (menu_open < 0) return;
  under_keep = true;
  under_width = frame_target.width;
  under_height = frame_target.height;
  menu_draw(0, 0, 0, 0);
  under_keep = false;
}

void menu_restore_under(void) {
  if (frame_target.base && frame_target.width == under_width && frame_target.height == under_height) {
    for (size_t i = under_pieces.size(); i-- > 0;) {
      const under_piece &u = under_pieces[i];
      const uint32_t *src = under_pixels.data() + u.at;
      for (int y = u.y0; y < u.y1; y++, src += u.x1 - u.x0) {
        uint32_t *row = (uint32_t *)((uint8_t *)frame_target.base + (size_t)y * frame_target.pitch);
        memcpy(row + u.x0, src, (size_t)(u.x1 - u.x0) * 4);
      }
    }
  }
  under_pieces.clear();
  under_pixels.clear();
}

// The displayed parts of a row: label (without '_'), shortcut after the tab,
// and the label position of the mnemonic (-1 none).
struct row_parts {
  char label[128];
  char shortcut[64];
  int mnemonic_at;
  int width;  // cells: mark column plus every shown character and the tab
};

static void split_row(int row, row_parts *p) {
  const char *t = menu_table[row].label;
  p->label[0] = p->shortcut[0] = 0;
  p->mnemonic_at = -1;
  int n = 0, width = 1;
  for (; *t && *t != '\t'; t++) {
    if (*t == '_') {
      p->mnemonic_at = n;
      continue;
    }
    if (n < (int)sizeof p->label - 1) p->label[n++] = *t;
    width++;
  }
  p->label[n] = 0;
  if (*t == '\t') {
    width++;
    snprintf(p->shortcut, sizeof p->shortcut, "%s", t + 1);
    width += (int)strlen(p->shortcut);
  }
  p->width = width;
}

// The row of the level that begins at first and leads to the open item.
static int level_row_towards_open(int first) {
  if (menu_open < 0) return -1;
  int d = menu_item_depth(first);
  int r = menu_open;
  while (r >= 0 && menu_item_depth(r) > d) r = menu_parent(r);
  if (r < 0 || menu_item_depth(r) != d) return -1;
  for (int s = first; s >= 0; s = menu_next_sibling(s))
    if (s == r) return r;
  return -1;
}

static void pointer_in(int row, int x, int y, int w, int h) {
  int mx = measured_x, my = measured_y;
  if (mx >= x && mx < x + w && my >= y && my < y + h) menu_measure_result = row;
}

static void draw_text_row(int x, int y, const char *s, const row_parts &p, int mark_cols,
                          bool inverted, int cw) {
  int fg = inverted ? MENU_BACK : 0, bg = inverted ? 0 : MENU_BACK;
  int font = ide_font();
  bitmap_text_printf(font, x, y, fg, bg, "%s", s);
  if (p.mnemonic_at >= 0)
    bitmap_text_printf(font, x + (mark_cols + p.mnemonic_at) * cw, y, MENU_RED, -1, "%c",
                       p.label[p.mnemonic_at]);
}

static void draw_level(int first, int x, int y, int measure) {
  int cw, ch;
  ide_cell_size(&cw, &ch);
  int d = menu_item_depth(first);
  int lead = level_row_towards_open(first);
  bool lead_inverted = lead >= 0 && !(menu_table[lead].handler && menu_hover == -1);
  int top = y + ch / 4;  // margin above the first row
  if (d == 0) {
    // The bar: titles left to right, each as wide as its own string.
    int bx = x, sub_x = x;
    int total = 0;
    for (int r = first; r >= 0; r = menu_next_sibling(r)) {
      row_parts p;
      split_row(r, &p);
      total += p.width + 1;
    }
    if (!measure) {
      fill_rect(x, y, x + total * cw, top + ch, MENU_BACK);
      fill_rect(x, y, x + total * cw, y + 1, MENU_LIGHT);
      fill_rect(x, y, x + 1, top + ch, MENU_LIGHT);
    }
    for (int r = first; r >= 0; r = menu_next_sibling(r)) {
      row_parts p;
      split_row(r, &p);
      int cols = p.width + 1;
      if (measure) {
        pointer_in(r, bx, top, cols * cw, ch + 2);
      } else {
        char s[160];
        snprintf(s, sizeof s, " %s ", p.label);
        draw_text_row(bx, top, s, p, 1, r == lead && lead_inverted, cw);
      }
      if (r == lead) sub_x = bx;
      bx += cols * cw;
    }
    if (lead >= 0 && menu_open != lead) draw_level(menu_first_child(lead), sub_x, y + ch + ch / 4, measure);
    return;
  }
  // A dropdown: rows stacked one cell high; a separator takes half a row.
  int w = 0, h = 0;
  for (int r = first; r < MENU_TABLE_ROWS && menu_item_depth(r) >= d; r++) {
    if (menu_item_depth(r) != d) continue;
    if (row_is_separator(r)) {
      h += ch / 2;
      continue;
    }
    row_parts p;
    split_row(r, &p);
    if (p.width > w) w = p.width;
    h += ch;
  }
  int box_w = (w + 1) * cw;
  if (!measure) {
    fill_rect(x, y, x + box_w, top + h + ch / 4, MENU_BACK);
    fill_rect(x, y, x + box_w, y + 1, MENU_LIGHT);
    fill_rect(x, y, x + 1, top + h + ch / 4, MENU_LIGHT);
  }
  int ry = top, lead_y = top;
  for (int r = first; r < MENU_TABLE_ROWS && menu_item_depth(r) >= d; r++) {
    if (menu_item_depth(r) != d) continue;
    if (row_is_separator(r)) {
      if (!measure) {
        int mid = ry + ch / 4;
        fill_rect(x + 2, mid - 1, x + box_w - 2, mid, MENU_SHADE);
        fill_rect(x + 2, mid, x + box_w - 2, mid + 1, MENU_LIGHT);
      }
      ry += ch / 2;
      continue;
    }
    row_parts p;
    split_row(r, &p);
    if (measure) {
      pointer_in(r, x, ry, box_w, ch + 2);
    } else {
      // Mark column, label, blanks, the shortcut ending at column w, then
      // one column for the submenu arrow.
      char s[200];
      memset(s, ' ', sizeof s);
      s[0] = row_checked(r) ? '*' : ' ';
      int ll = (int)strlen(p.label), sl = (int)strlen(p.shortcut);
      memcpy(s + 1, p.label, (size_t)ll);
      if (sl) memcpy(s + w - sl, p.shortcut, (size_t)sl);
      s[w] = has_submenu(r) ? '>' : ' ';
      s[w + 1] = 0;
      draw_text_row(x, ry, s, p, 1, r == lead && lead_inverted, cw);
    }
    if (r == lead) lead_y = ry;
    ry += ch;
  }
  if (lead >= 0 && menu_open != lead && has_submenu(lead)) {
    int sx = x + box_w + cw / 4;
    if (!measure) {
      // The band that joins the row to its submenu, fading to half light.
      int bw = cw / 4 > 0 ? cw / 4 : 1;
      for (int i = 0; i < bw; i++) {
        int f = 256 - 128 * i / bw;
        uint32_t c = (uint32_t)((((MENU_LIGHT >> 16) & 255) * f >> 8) << 16 |
                                (((MENU_LIGHT >> 8) & 255) * f >> 8) << 8 | ((MENU_LIGHT & 255) * f >> 8));
        fill_rect(x + box_w + i, lead_y, x + box_w + i + 1, lead_y + ch, c);
      }
    }
    draw_level(menu_first_child(lead), sx, lead_y - ch / 4, measure);
  }
}

void menu_draw(int first, int x, int y, int measure) {
  if (first < 0 || first >= MENU_TABLE_ROWS) return;
  if (measure && menu_item_depth(first) == 0) menu_measure_result = -1;
  draw_level(first, x, y, measure);
}

// Tests and the frame: the pointer position of the last measure, so a
// measure can be forced.
void menu_forget_pointer(void) { measured_x = measured_y = -1 << 30; }
