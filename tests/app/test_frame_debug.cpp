// The exception window after a fault in compiled code: the registers of the
// fault, the failed access, and the faulting instruction marked in the code
// around it; the debug windows refilled by every compile.
#include "ide/ide_local.h"
#include "tests/app/frame_fixture.h"

static std::string hex8(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

TEST_F(FrameTest, FaultingScriptFillsTheExceptionReport) {
  code_window_free_all();
  code_window_create_first("");
  set_script("() { return 1; }");
  frame();
  ASSERT_NE(active_program.entry, nullptr) << compile_error_text;
  uint8_t* e = (uint8_t*)active_program.entry;
  // mov eax, 0x11223344; mov ecx, 0x55667788; mov [0], eax; ret
  static const uint8_t null_write[] = {0xB8, 0x44, 0x33, 0x22, 0x11, 0xB9, 0x88, 0x77, 0x66, 0x55,
                                       0xA3, 0x00, 0x00, 0x00, 0x00, 0xC3};
  memcpy(e, null_write, sizeof null_write);
  for (int f = 0; f < 5 && active_program.entry; f++) frame();
  ASSERT_EQ(active_program.entry, nullptr);
  uint32_t eip = (uint32_t)(uintptr_t)(e + 10);
  EXPECT_EQ(debug_exception.eip, eip);
  debug_window_open(KIND_EXCEPTION);
  code_window* w = active_code_window->next;
  ASSERT_EQ(w->kind, KIND_EXCEPTION);
  std::string t(w->text, w->length);
  EXPECT_EQ(t.substr(0, t.find('\r')), "Exception c0000005; code @ " + hex8(eip) + " tried to write 00000000");
  EXPECT_NE(t.find("   EAX: 11223344"), std::string::npos) << t;
  EXPECT_NE(t.find("   ECX: 55667788"), std::string::npos);
  EXPECT_NE(t.find("   EIP: " + hex8(eip)), std::string::npos);
  EXPECT_NE(t.find(" FP_CW: "), std::string::npos);
  EXPECT_NE(t.find("  XMM7: "), std::string::npos);
  // The code around the fault, its line marked.
  ASSERT_LT(debug_mark_range[0], debug_mark_range[1]);
  std::string marked = t.substr(debug_mark_range[0], debug_mark_range[1] - debug_mark_range[0]);
  char addr[16];
  snprintf(addr, sizeof addr, "%x:", eip);
  EXPECT_EQ(marked.substr(0, strlen(addr)), addr);
  EXPECT_NE(marked.find("mov [0x0], eax"), std::string::npos) << marked;
  EXPECT_NE(t.find("mov ecx, 1432778632"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 4), "...\r");

  // An address that cannot be read cuts the report after the registers.
  debug_exception.eip = 8;
  debug_window_fill(w);
  t.assign(w->text, w->length);
  EXPECT_EQ(t.find("..."), std::string::npos);
  EXPECT_NE(t.find("  XMM7: "), std::string::npos);

  // The next compile refills the x86 window with the new code.
  debug_window_open(KIND_X86_ASM);
  code_window* x = active_code_window->next;
  ASSERT_EQ(x->kind, KIND_X86_ASM);
  EXPECT_EQ(x->length, 0);  // no program now
  set_script("(x,y) x+y");
  frame();
  ASSERT_NE(active_program.entry, nullptr);
  EXPECT_NE(std::string(x->text, x->length).find(" bytes"), std::string::npos);
  code_window_free_all();
}
