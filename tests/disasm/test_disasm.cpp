// The disassembler: its own cases, the ModRM forms, and whole blocks of
// code (a spread of assembled instructions, and the code of compiled
// scripts) decoded in step with objdump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "disasm/disasm.h"
#include "objdump_compare.h"
#include "platform/platform.h"
#include "quix/quix.h"
#include "tests/test_files.h"

struct Case {
  std::vector<uint8_t> bytes;
  const char *text;
  int length;
};

static std::string decode(const std::vector<uint8_t> &b, int *length) {
  std::vector<uint8_t> padded(b);
  padded.resize(b.size() + 16, 0);
  char text[DISASM_TEXT_SIZE];
  memset(text, 'x', sizeof text);
  *length = disasm_instruction(padded.data(), text);
  return text;
}

TEST(Disasm, Cases) {
  const Case cases[] = {
      // A sign-extended imm8 prints as the value the instruction uses.
      {{0x83, 0xC0, 0xFF}, "add eax, -1", 3},
      {{0x6A, 0xFF}, "push -1", 2},
      {{0x6B, 0xC1, 0xFD}, "imul eax, ecx, -3", 3},
      {{0x80, 0xC1, 0xFF}, "add cl, 255", 3},  // a plain imm8 stays unsigned
      {{0xC1, 0xE0, 0x03}, "shl eax, 3", 3},
      {{0xF3, 0x90}, "pause", 2},
      {{0x90}, "nop", 1},
      {{0xDB, 0xE3}, "fninit", 2},
      {{0x9B, 0xDB, 0xE3}, "finit", 3},
      // A wait is a prefix of the instruction after it, whatever that is;
      // after four prefixes the next byte is the opcode.
      {{0x9B, 0x90}, "nop", 2},
      {{0x9B, 0xD9, 0xC9}, "fxch st(1)", 3},
      {{0x9B, 0x9B, 0x9B, 0x9B, 0x9B}, "fwait", 5},
      {{0xF3, 0xF3, 0xF3, 0xF3, 0xF3}, "rep:", 5},
      {{0xD9, 0x7D, 0xFE}, "fnstcw word ptr [ebp-2]", 3},
      {{0x9B, 0xD9, 0x7D, 0xFE}, "fstcw word ptr [ebp-2]", 4},
      {{0xDF, 0xE0}, "fnstsw ax", 2},
      {{0x66, 0x05, 0x34, 0x12}, "add ax, 4660", 4},
      {{0x0F, 0xC2, 0xC1, 0x01}, "cmpltps xmm0, xmm1", 4},
      {{0xF2, 0x0F, 0xC2, 0xC1, 0x00}, "cmpeqsd xmm0, xmm1", 5},
      {{0x0F, 0xC2, 0xC1, 0x09}, "cmpltps xmm0, xmm1", 4},  // the low three bits name it
      // The lock prefix before an opcode outside the lock map.
      {{0xF0, 0x0F, 0xB1, 0x0A}, "lock:", 1},
      {{0x0F, 0xB1, 0x0A}, "cmpxchg [edx], ecx", 3},
      {{0xF0, 0xFF, 0x00}, "lock inc dword ptr [eax]", 3},
      // Unassigned keys, past a record's eight keys and inside a record.
      {{0x0F, 0x38, 0x50, 0xC0}, "Decoding error!", 1},
      {{0x0F, 0x04}, "Decoding error!", 1},
      {{0xD6}, "Decoding error!", 1},
      {{0xFE, 0xD0}, "Decoding error!", 1},  // group 4 has inc and dec only
      {{0xD9, 0xD1}, "Decoding error!", 1},
      // Mandatory-prefix maps keep the plain opcodes' names.
      {{0x66, 0x0F, 0xB6, 0xC1}, "movzx ax, cl", 4},
      {{0x66, 0x0F, 0xB6, 0x00}, "movzx ax, byte ptr [eax]", 4},
      {{0xF3, 0x0F, 0xA5, 0xC8}, "shld eax, ecx, cl", 4},
      {{0x66, 0x0F, 0x6F, 0xC1}, "movdqa xmm0, xmm1", 4},
      {{0x0F, 0x6F, 0xC1}, "movq mm0, mm1", 3},
      {{0xF3, 0x0F, 0x6F, 0xC1}, "movdqu xmm0, xmm1", 4},
      {{0xF2, 0x0F, 0x10, 0x45, 0xF0}, "movsd xmm0, [ebp-16]", 5},
      {{0xF2, 0x0F, 0x11, 0x04, 0x24}, "movsd [esp], xmm0", 5},
      {{0x66, 0x0F, 0xD6, 0x00}, "movq qword ptr [eax], xmm0", 4},
      {{0x0F, 0x12, 0xC1}, "movhlps xmm0, xmm1", 3},
      {{0x0F, 0x16, 0xC1}, "movlhps xmm0, xmm1", 3},
      // The operand kinds that must print and consume their operands.
      {{0x9A, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00}, "call 0x10:0x12345678", 7},
      {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x10, 0x00}, "jmp 0x10:0x12345678", 7},
      {{0xF2, 0x0F, 0x38, 0xF1, 0xC1}, "crc32 eax, ecx", 5},
      {{0x0F, 0x38, 0xF0, 0x01}, "movbe eax, [ecx]", 4},
      {{0x66, 0x0F, 0x3A, 0x16, 0xC0, 0x01}, "pextrd eax, xmm0, 1", 6},
      {{0x66, 0x0F, 0x3A, 0x22, 0xC0, 0x01}, "pinsrd xmm0, eax, 1", 6},
      {{0x66, 0x0F, 0x38, 0x20, 0xC1}, "pmovsxbw xmm0, xmm1", 5},
      {{0x66, 0x0F, 0x3A, 0x0B, 0xC1, 0x09}, "roundsd xmm0, xmm1, 9", 6},
      {{0x66, 0x0F, 0x38, 0x2A, 0x00}, "movntdqa xmm0, [eax]", 5},
      {{0xF2, 0x0F, 0xF0, 0x00}, "lddqu xmm0, [eax]", 4},
      {{0x66, 0x0F, 0x38, 0x14, 0xC1}, "blendvps xmm0, xmm1", 5},
      {{0x0F, 0x0F, 0xC1, 0x9E}, "Decoding error!", 1},  // no 3DNow!
      {{0xF3, 0x0F, 0x2B, 0x00}, "movntss [eax], xmm0", 4},
      {{0xF2, 0x0F, 0x2B, 0x08}, "movntsd qword ptr [eax], xmm1", 4},
      {{0x66, 0x0F, 0x78, 0xC1, 0x08, 0x10}, "extrq xmm1, 8, 16", 6},
      {{0x66, 0x0F, 0x79, 0xC1}, "extrq xmm0, xmm1", 4},
      {{0xF2, 0x0F, 0x78, 0xC1, 0x08, 0x10}, "insertq xmm0, xmm1, 8, 16", 6},
      {{0xF2, 0x0F, 0x79, 0xC1}, "insertq xmm0, xmm1", 4},
      {{0x66, 0x0F, 0x3A, 0xDF, 0xC1, 0x01}, "aeskeygen-assist xmm0, xmm1, 1", 6},
      // mov to and from CR, DR and TR: the ModRM byte names a register
      // whatever its mod field, so it stands alone.
      {{0x0F, 0x20, 0x45}, "mov ebp, cr0", 3},
      {{0x0F, 0x22, 0x04}, "mov cr0, esp", 3},
      {{0x0F, 0x21, 0x85}, "mov ebp, dr0", 3},
      {{0x0F, 0x23, 0x3D}, "mov dr7, ebp", 3},
      {{0x0F, 0x24, 0x45}, "mov ebp, tr0", 3},
      {{0x0F, 0x26, 0x05}, "mov tr0, ebp", 3},
      {{0xF0, 0x0F, 0x20, 0x05}, "mov ebp, cr8", 4},
      // System and far forms with memory operands in any ModRM form.
      {{0x0F, 0x01, 0x45, 0x08}, "sgdt [ebp+8]", 4},
      {{0x0F, 0xAE, 0x54, 0x24, 0x04}, "ldmxcsr [esp+4]", 5},
      {{0xFF, 0x18}, "call fword ptr [eax]", 2},
      {{0xFF, 0x2D, 0x00, 0x10, 0x00, 0x00}, "jmp fword ptr [0x1000]", 6},
      {{0x66, 0xFF, 0x18}, "call dword ptr [eax]", 3},  // 16:16 under 0x66
      {{0x66, 0xFF, 0x68, 0x04}, "jmp dword ptr [eax+4]", 4},
      {{0xFF, 0x10}, "call dword ptr [eax]", 2},
      {{0x0F, 0x01, 0xE0}, "smsw eax", 3},
      {{0x66, 0x0F, 0x01, 0xE0}, "smsw ax", 4},
      {{0x0F, 0x01, 0x20}, "smsw [eax]", 3},
      {{0x66, 0x0F, 0x1F, 0xC0}, "hint_nop ax", 4},
      {{0x66, 0x0F, 0x18, 0xE1}, "hint_nop cx", 4},
      {{0x0F, 0x18, 0xC1}, "hint_nop ecx", 3},  // a prefetch needs memory
      {{0x0F, 0x18, 0x08}, "prefetcht0 [eax]", 3},
      {{0x0F, 0x1F, 0x44, 0x00, 0x00}, "hint_nop [eax+eax+0]", 5},
      // Group 6, 11 and 16 names.
      {{0x0F, 0x00, 0x30}, "jmpe word ptr [eax]", 3},
      {{0x0F, 0xB9, 0xC1}, "ud2 eax, ecx", 3},
      {{0x0F, 0xAE, 0x30}, "mfence [eax]", 3},
      {{0x0F, 0xAE, 0xF0}, "mfence", 3},
      {{0x0F, 0xAE, 0xE8}, "lfence", 3},
      {{0x0F, 0xAE, 0xF8}, "sfence", 3},
      {{0x0F, 0xAE, 0x38}, "clflush [eax]", 3},
      // Far returns, segment registers beside r/m16, a SIB byte with
      // neither base nor index, the x87 aliases.
      {{0xCA, 0x04, 0x00}, "ret far 4", 3},
      {{0xCB}, "ret far", 1},
      {{0x8C, 0xC0}, "mov ax, es", 2},
      {{0x8E, 0xD8}, "mov ds, ax", 2},
      {{0x8C, 0x5D, 0xFC}, "mov [ebp-4], ds", 3},
      {{0x8B, 0x04, 0x25, 0x00, 0x20, 0x00, 0x00}, "mov eax, [+8192]", 7},
      {{0xDD, 0xC9}, "fxch st(1)", 2},
      {{0xDC, 0xD2}, "fcom st(2)", 2},
      {{0xDE, 0xD3}, "fcomp st(3)", 2},
      {{0xDF, 0xD9}, "fstp st(1)", 2},
      {{0xC8, 0x10, 0x00, 0x01}, "enter 16, 1", 4},
      {{0xF3, 0xA5}, "rep movsd", 2},
      {{0x66, 0xA5}, "movsw", 2},
      {{0xAA}, "stosb", 1},
      {{0xF6, 0xC1, 0x40}, "test cl, 64", 3},
      {{0xF7, 0xC1, 0x45, 0x23, 0x01, 0x00}, "test ecx, 74565", 6},
      {{0xC7, 0x45, 0xFC, 0x78, 0x56, 0x34, 0x12}, "mov dword ptr [ebp-4], 305419896", 7},
      {{0xDD, 0x1C, 0xC8}, "fstp qword ptr [eax+ecx*8]", 3},
      {{0xDF, 0x20}, "fbld pkbcd ptr [eax]", 2},
      {{0xDE, 0xE9}, "fsubp st(1), st", 2},
      {{0xD8, 0xC1}, "fadd st, st(1)", 2},
      {{0xD9, 0xC9}, "fxch st(1)", 2},
      {{0xE8, 0xFB, 0xFF, 0xFF, 0xFF}, "call -5", 5},
      {{0x74, 0x02}, "je +2", 2},
      {{0xA1, 0x00, 0x10, 0x00, 0x00}, "mov eax, [0x1000]", 5},
  };
  for (const Case &c : cases) {
    int length;
    std::string text = decode(c.bytes, &length);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(length, c.length) << c.text;
  }
}

TEST(Disasm, ModrmForms) {
  struct { std::vector<uint8_t> bytes; int size; const char *text; int length; } cases[] = {
      {{0x00}, 4, "[eax]", 1},
      {{0x45, 0xF8}, 4, "[ebp-8]", 2},
      {{0x44, 0x8C, 0x10}, 4, "[esp+ecx*4+16]", 3},
      {{0x05, 0x00, 0x10, 0x00, 0x00}, 4, "[0x1000]", 5},
      {{0x04, 0xCD, 0x00, 0x04, 0x00, 0x00}, 4, "[ecx*8+1024]", 6},
      {{0x04, 0x24}, 4, "[esp]", 2},
      {{0x04, 0x25, 0x00, 0x20, 0x00, 0x00}, 4, "[+8192]", 6},  // SIB with neither base nor index
      {{0x04, 0x25, 0xF0, 0xFF, 0xFF, 0xFF}, 4, "[-16]", 6},
      {{0x80, 0x78, 0x56, 0x34, 0x12}, 4, "[eax+305419896]", 5},
      {{0x45, 0x00}, 4, "[ebp+0]", 2},
      {{0xC1}, 1, "cl", 1},
      {{0xC1}, 2, "cx", 1},
      {{0xC1}, 4, "ecx", 1},
      {{0xC1}, 8, "mm1", 1},
      {{0xC1}, 16, "xmm1", 1},
      {{0xC1}, 3, "", 0},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> b(c.bytes);
    b.resize(16, 0);
    char text[DISASM_TEXT_SIZE];
    EXPECT_EQ(disasm_modrm_operand(b.data(), text, c.size), c.length) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

// A line of a listing never runs past the text buffer, whatever the bytes.
TEST(Disasm, EveryByteSequenceAdvancesWithinBounds) {
  uint32_t seed = 12345;
  for (int k = 0; k < 20000; k++) {
    uint8_t b[32];
    for (auto &x : b) x = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 16);
    char text[DISASM_TEXT_SIZE + 8];
    memset(text, 0x7F, sizeof text);
    int n = disasm_instruction(b, text);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 15);
    ASSERT_LT(strlen(text), (size_t)DISASM_TEXT_SIZE);
    ASSERT_EQ(text[DISASM_TEXT_SIZE], 0x7F);
  }
}

static void expect_agrees(const std::vector<uint8_t> &code, const char *tag) {
  std::vector<std::string> bad = compare_with_objdump(code.data(), code.size(), tag);
  std::string all;
  for (auto &s : bad) all += s + "\n";
  EXPECT_TRUE(bad.empty()) << tag << ":\n" << all;
}

TEST(Disasm, AssembledSpreadAgreesWithObjdump) {
  if (!objdump_available()) GTEST_SKIP() << "objdump is not installed";
  std::string obj = qp_tmp_path("disasm_spread.o"), bin = qp_tmp_path("disasm_spread.bin");
  std::string cmd = "as --32 -o '" + obj + "' instructions.s && objcopy -O binary -j .text '" + obj + "' '" +
                    bin + "'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> code = test_read_bytes(bin);
  remove(obj.c_str());
  remove(bin.c_str());
  ASSERT_GT(code.size(), 1000u);
  expect_agrees(code, "disasm_spread.raw");
}

// ---- every key of every map ---------------------------------------------------

// Where the two differ by design: 0x67 is noted only (32-bit addressing
// stays), a 0x66 before a wait reaches the instruction after it (the wait is
// a prefix here), C4/C5 with a register ModRM are VEX to objdump (not
// decoded here), bswap names a 32-bit register whatever the prefix, 66 90 is
// nop, 8C/8E have no segment registers 6 and 7, and objdump knows later
// extensions in the hint-nop range 0F 1A-1E, in group 16 under a mandatory
// prefix and at F3 0F 09.
static bool differs_by_design(const uint8_t *b) {
  int pos = 0, p66 = 0, rep = 0, wait_after_66 = 0;
  for (; pos < 4; pos++) {
    uint8_t c = b[pos];
    if (c == 0x67) return true;
    if (c == 0x66) p66 = 1;
    else if (c == 0x9B) wait_after_66 |= p66;
    else if (c == 0xF2 || c == 0xF3) rep = c;
    else if (!(c == 0x26 || c == 0x2E || c == 0x36 || c == 0x3E || c == 0x64 || c == 0x65 || c == 0xF0)) break;
  }
  uint8_t op = b[pos], next = b[pos + 1];
  if (wait_after_66) return true;
  if ((op == 0xC4 || op == 0xC5) && next >= 0xC0) return true;
  if (op == 0x90 && p66) return true;
  if ((op == 0x8C || op == 0x8E) && ((next >> 3) & 7) >= 6) return true;
  if (op == 0x0F)
    return (p66 && next >= 0xC8 && next <= 0xCF) || (next >= 0x1A && next <= 0x1E) ||
           (next == 0xAE && (p66 || rep)) || (rep == 0xF3 && next == 0x09);
  return false;
}

// Every key of the one-byte, 0x0F, 0x0F 0x38 and 0x0F 0x3A maps under each
// prefix that selects a map or changes a form, with every reg field and
// five ModRM forms, and every ModRM byte of the x87 escapes. One instruction
// per 32-byte slot, followed by eight immediate bytes and NOPs, so objdump
// is back in step at the next slot whatever length either side found.
TEST(Disasm, EveryMapKeyAgreesWithObjdump) {
  if (!objdump_available()) GTEST_SKIP() << "objdump is not installed";
  static const uint8_t immediates[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  static const std::vector<uint8_t> heads[] = {
      {},           {0x66},       {0xF2},       {0xF3},       {0xF0},             {0x9B},
      {0x0F},       {0x66, 0x0F}, {0xF2, 0x0F}, {0xF3, 0x0F}, {0xF0, 0x0F},       {0x0F, 0x38},
      {0x0F, 0x3A}, {0x66, 0x0F, 0x38},         {0xF2, 0x0F, 0x38},             {0x66, 0x0F, 0x3A}};
  std::vector<uint8_t> code;
  auto add = [&](std::vector<uint8_t> b) {
    b.insert(b.end(), immediates, immediates + 8);
    b.resize(32, 0x90);
    code.insert(code.end(), b.begin(), b.end());
  };
  for (auto &head : heads)
    for (int key = 0; key < 256; key++)
      for (int reg = 0; reg < 8; reg++) {
        const std::vector<uint8_t> forms[] = {
            {(uint8_t)(reg << 3)},                                       // [eax]
            {(uint8_t)(0x45 | reg << 3), 0xF8},                          // [ebp-8]
            {(uint8_t)(0x04 | reg << 3), 0x25, 0x00, 0x20, 0x00, 0x00},  // [+8192]
            {(uint8_t)(0x84 | reg << 3), 0x8C, 0x00, 0x01, 0x00, 0x00},  // [esp+ecx*4+256]
            {(uint8_t)(0xC1 | reg << 3)}};                               // ecx
        for (auto &form : forms) {
          std::vector<uint8_t> b(head);
          b.push_back((uint8_t)key);
          b.insert(b.end(), form.begin(), form.end());
          add(b);
        }
      }
  for (int wait = 0; wait < 2; wait++)
    for (int escape = 0xD8; escape <= 0xDF; escape++)
      for (int m = 0; m < 256; m++) {
        std::vector<uint8_t> b;
        if (wait) b.push_back(0x9B);
        b.insert(b.end(), {(uint8_t)escape, (uint8_t)m});
        int mod = m >> 6, rm = m & 7;
        if (mod < 3 && rm == 4) b.push_back(0x8C);  // SIB [esp+ecx*4]
        if (mod == 1) b.push_back(0xF8);
        if (mod == 2 || (mod == 0 && rm == 5)) b.insert(b.end(), {0x00, 0x10, 0x00, 0x00});
        add(b);
      }
  std::vector<objdump_line> ref = objdump_decode(code.data(), code.size(), "disasm_sweep.raw");
  ASSERT_FALSE(ref.empty());
  std::vector<size_t> line_at(code.size() / 32, SIZE_MAX);
  for (size_t i = 0; i < ref.size(); i++)
    if (ref[i].offset % 32 == 0) line_at[ref[i].offset / 32] = i;
  code.resize(code.size() + 16, 0x90);

  int agree = 0, by_design = 0, rejected = 0;
  std::vector<std::string> bad;
  for (size_t slot = 0; slot < line_at.size(); slot++) {
    uint32_t offset = (uint32_t)(slot * 32);
    const uint8_t *b = code.data() + offset;
    char text[DISASM_TEXT_SIZE];
    int m = disasm_instruction(b, text);
    char bytes[40];
    for (int i = 0; i < 12; i++) snprintf(bytes + 3 * i, sizeof bytes - 3 * i, "%02x ", b[i]);
    if (line_at[slot] == SIZE_MAX) {
      bad.push_back(std::string(bytes) + ": objdump is out of step here");
      continue;
    }
    objdump_line r = joined_reference(ref, line_at[slot], m);
    // Keys that either side does not decode.
    if (!strcmp(text, "Decoding error!") || r.text.find("(bad)") != std::string::npos) {
      rejected++;
      continue;
    }
    std::string ours, theirs;
    int length = r.length;
    if (!strcmp(text, "lock:")) {
      // A lock before an opcode outside the lock map is a line of its own;
      // the listing goes on with objdump's instruction without its lock.
      size_t k = r.text.find("lock");
      if (m != 1 || k == std::string::npos) {
        bad.push_back(std::string(bytes) + ": \"lock:\" (" + std::to_string(m) + ") objdump \"" + r.text + "\"");
        continue;
      }
      r.text.erase(k, r.text.find_first_not_of(" \t", k + 4) - k);
      m = disasm_instruction(b + 1, text);
      if (!strcmp(text, "Decoding error!")) {
        rejected++;
        continue;
      }
      texts_in_one_form(b + 1, offset + 1, m, text, r.text, &ours, &theirs);
      length = r.length - 1;
    } else {
      texts_in_one_form(b, offset, m, text, r.text, &ours, &theirs);
    }
    if (m == length && ours == theirs) agree++;
    else if (differs_by_design(b)) by_design++;
    else
      bad.push_back(std::string(bytes) + ": ours \"" + text + "\" (" + std::to_string(m) + ") objdump \"" +
                    r.text + "\" (" + std::to_string(length) + ")  [" + ours + " / " + theirs + "]");
  }
  std::string all;
  for (size_t i = 0; i < bad.size() && i < 40; i++) all += bad[i] + "\n";
  EXPECT_TRUE(bad.empty()) << bad.size() << " keys differ:\n" << all;
  // Most keys decode alike; the rest are rejected by one side or differ as listed above.
  EXPECT_GT(agree, 90000);
  printf("%d agree, %d differ by design, %d rejected by one side\n", agree, by_design, rejected);
}

// Scripts of every mode and most constructs, compiled by QUIX.
static const char *const corpus[] = {
    "(x) sin(x)",
    "(x,t) sin(x*3+t)*cos(t)",
    "(x,t,te) sin(x)*exp(-te*4)",
    "(a[16]) { a[0] += a[1]; return sin(a[0]); }",
    "(x,y) x*x+y*y<1",
    "(x,y,&r,&g,&b) { r = x; g = y; b = x*y; return 0; }",
    "(x,y,t) sin(x*10+t)*cos(y*10-t)",
    "(x,y,t,&r,&g,&b) { r = fabs(x); g = fabs(y); b = t; return 1; }",
    "(x,y,z,&r,&g,&b) { r = 1; g = 0.5; b = 0; return 0.5-sqrt(x*x+y*y+z*z); }",
    "(x,y) { i = 0; while (i < 20 && x*x+y*y < 4) { t = x*x-y*y; y = 2*x*y; x = t; i++; } return i/20; }",
    "(x) { s = 0; for (i = 0; i < 10; i++) s += sin(x*i)/(i+1); return s; }",
    "(x,y) { if (x > y) return floor(x); else return ceil(y); }",
    "(x) atan2(x, 1) + pow(2, x) + log(fabs(x)+1) + tan(x) + fmod(x, 3)",
    "(x) min(x, 0.5) + max(-x, -0.5) + (x == 0) + (x != 1) + (x <= 2) + (x >= 3) + (x < 4) + (x > 5)",
    "(x) noise(x) + noise(x, x*2) + noise(x, x, x)",
    "() { cls(0); setcol(0xffffff); for (i = 0; i < 100; i++) { moveto(i, 0); lineto(0, i); } }",
    "() { static a[100]; for (i = 0; i < 100; i++) a[i] = i*i; printf(\"%g\", a[50]); }",
    "() { x = mousx; y = mousy; if (bstatus) { setcol(rgb(255,0,0)); setpix(x, y); } r = 0; g = 0; b = 0; getpix(x, y, &r, &g, &b); }",
    "() { t = klock(); while (klock() - t < 0.001) { } }",
    "(x) { a = floor(x*4); b = a % 3; c = a / 2; return b + c + fabs(a) + sgn(a) + sqrt(a*a); }",
};

TEST(Disasm, CompiledScriptsAgreeWithObjdump) {
  if (!objdump_available()) GTEST_SKIP() << "objdump is not installed";
  host_table_count_static();
  int compiled = 0;
  for (const char *script : corpus) {
    host_table_compile_begin();
    quix_set_host_table(host_table, host_table_total);
    void *entry = quix_compile(script);
    if (!entry) {
      ADD_FAILURE() << script << ": " << compile_error_text;
      continue;
    }
    compiled++;
    // The code runs up to the NOP gap before the data.
    const uint8_t *p = (const uint8_t *)entry;
    int n = quix_code_length, end = n;
    std::vector<uint8_t> copy(p, p + n);
    copy.resize(n + 16, 0);
    for (int q = 0; q < n;) {
      int k = 0;
      while (q + k < n && copy[q + k] == 0x90) k++;
      if (k >= 3) {
        end = q;
        break;
      }
      char text[DISASM_TEXT_SIZE];
      q += k ? k : disasm_instruction(copy.data() + q, text);
    }
    ASSERT_GT(end, 8) << script;
    std::vector<uint8_t> code(p, p + end);
    SCOPED_TRACE(script);
    expect_agrees(code, "disasm_corpus.raw");
    quix_free_program(entry);
  }
  EXPECT_EQ(compiled, (int)(sizeof corpus / sizeof corpus[0]));
}
