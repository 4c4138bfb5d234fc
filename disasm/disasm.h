// disasm: a small table-driven disassembler for 32-bit x86 code, Intel
// syntax. It covers what the two script compilers emit and much more: the
// one-byte and 0x0F maps, the 0x0F 0x38 and 0x0F 0x3A maps, the x87 escapes
// and the opcode groups, with the instruction sets up to SSE4.2, AES and
// PCLMULQDQ. No 3DNow!, no VEX encodings, no 64-bit forms, no 16-bit
// addressing (a 0x67 prefix is noted only).
//
// Pure code: it reads only the bytes it is given and uses nothing but the
// C library's formatting.
#pragma once
#include <cstdint>

// Text buffers handed to the decoder hold at least this many bytes.
enum { DISASM_TEXT_SIZE = 128 };

// Decodes the instruction at code: writes "mnemonic operands" into text
// (NUL-terminated, at most DISASM_TEXT_SIZE bytes) and returns the number of
// bytes it occupies, 1 to 15. An encoding the tables do not hold gives
// "Decoding error!" and 1, so a listing always advances. The caller provides
// at least 15 readable bytes at code (pad a copy at the end of a block).
int disasm_instruction(const uint8_t *code, char *text);

// Formats the operand that the ModRM byte at modrm (with its SIB byte and
// displacement) describes: a memory operand "[base+index*scale+disp]", or,
// for mod 3, the register of the rm field named by size (1 8-bit, 2 16-bit,
// 4 32-bit, 8 MMX, 16 XMM). Writes at most DISASM_TEXT_SIZE bytes into text;
// returns the bytes used (ModRM, SIB, displacement), or 0 for a register
// operand of any other size (text is then empty).
int disasm_modrm_operand(const uint8_t *modrm, char *text, int size);
