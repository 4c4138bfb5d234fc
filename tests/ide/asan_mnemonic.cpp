// The menu's mnemonic lookup built natively with AddressSanitizer: every
// scan code 0..255 is looked up, so a read past the table's end (the comma
// key, code 51, used to read one byte beyond it) stops the run.
#include <cstdio>
#include <cstring>

int menu_mnemonic_letter(int scan);

int main() {
  const char *rows = "__1234567890____QWERTYUIOP____ASDFGHJKL_____ZXCVBNM";
  int passed = 0, failed = 0;
  for (int scan = -4; scan < 256; scan++) {
    int want = scan >= 0 && scan < (int)strlen(rows) && rows[scan] != '_' ? rows[scan] : 0;
    int got = menu_mnemonic_letter(scan);
    if (got == want) passed++;
    else {
      failed++;
      printf("scan %d: got %d, want %d\n", scan, got, want);
    }
  }
  printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
