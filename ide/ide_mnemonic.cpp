// Mnemonic letters of the menu by set-1 scan code: the keyboard's digit and
// letter rows, '_' where a code has no letter. The table holds exactly the
// codes 0..50 (no terminator), and the lookup never reads beyond it.
#include "ide/ide.h"

static const char mnemonic_keys[51] = {
    '_', '_', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '_', '_', '_', '_', 'Q', 'W',
    'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '_', '_', '_', '_', 'A', 'S', 'D', 'F', 'G', 'H',
    'J', 'K', 'L', '_', '_', '_', '_', '_', 'Z', 'X', 'C', 'V', 'B', 'N', 'M'};

int menu_mnemonic_letter(int scan) {
  if (scan < 0 || scan >= (int)sizeof mnemonic_keys) return 0;
  char c = mnemonic_keys[scan];
  return c == '_' ? 0 : c;
}
