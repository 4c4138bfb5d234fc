// platform: the small layer that stands where the original used Windows,
// DirectX and the processor directly. Everything else in the system talks to
// the machine through this header only.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- 15-bit generator ---------------------------------------------------
// The sequence of the C runtime the scripts were written against:
// state = state*214013 + 2531011, value = (state >> 16) & 0x7FFF, seed 1.
// Used wherever the system calls the standard rand(); never glibc's rand().
void plat_srand(uint32_t seed);
int plat_rand(void);

// ---- Executable memory ------------------------------------------------------
// Compiled programs, entry stubs and self-patching code live here: memory that
// is readable, writable and executable at once (code stays writable while it
// runs, since loop breaking rewrites jump fields from another thread). Blocks
// come from our own allocator over mmap and are 16-byte aligned; freed blocks
// are reused and merged with free neighbours. Thread-safe.
// plat_exec_alloc returns NULL when the system has no memory left (or n is
// absurd); plat_exec_alloc(0) returns a valid minimal block.
// plat_exec_free(NULL) does nothing; a pointer outside this allocator's
// memory, or a block already freed (as far as that can be told), is ignored.
void *plat_exec_alloc(size_t n);
void plat_exec_free(void *p);
size_t plat_exec_block_size(const void *p);  // usable size of a live block, 0 otherwise

// ---- x87 state ----------------------------------------------------------------
// Control words are loaded explicitly: Linux starts threads with 0x037F
// (64-bit precision), not with what the compilers expect. Common words:
// 0x123F 53-bit, nearest (QUIX code); 0x163F 53-bit, down (floor conversions);
// 0x027F 53-bit, nearest, the frame loop; 0x16FF the Zemscript word.
void plat_x87_load_cw(uint16_t cw);
uint16_t plat_x87_get_cw(void);
void plat_x87_init(void);                     // fninit (control word 0x037F)
// Conversion with the x87 rounding in force (fistp), as "the caller's rounding".
// Out-of-range values give the integer indefinite 0x80000000.
int32_t plat_x87_round(double v);
// Floor conversion: load 0x163F, fistp, load restore_cw (script_control_word).
int32_t plat_x87_floor(double v, uint16_t restore_cw);

// ---- Processor features -------------------------------------------------------
// cpu_feature_flags: built once at start-up by plat_cpu_init from CPUID:
//   CPUID leaf 1 EDX AND 0x3FBFFFFF (bit 23 MMX, 25 SSE, 26 SSE2 ...);
//   bit 31 from leaf 0x80000001 EDX when leaf 0x80000000 reports a highest
//     extended leaf above 0x80000000;
//   bits 30 and 22 from leaf 0x80000001 EDX on "AuthenticAMD" processors;
//   bit 22 also whenever bit 25 (SSE) is set.
// It is 0 without CPUID (EFLAGS.ID cannot be toggled) or when leaf 0 reports no
// standard leaves.
enum {
  PLAT_CPU_CMOV = 1u << 15,
  PLAT_CPU_MMXEXT = 1u << 22,
  PLAT_CPU_MMX = 1u << 23,
  PLAT_CPU_SSE = 1u << 25,
  PLAT_CPU_SSE2 = 1u << 26,
  PLAT_CPU_3DNOWEXT = 1u << 30,
  PLAT_CPU_3DNOW = 1u << 31,
};
extern uint32_t cpu_feature_flags;
void plat_cpu_init(void);
// Tests only: pretend to be another processor (take the MMX-only or x87 paths).
void plat_cpu_override(uint32_t flags);
// Raw access for code that builds its own feature word.
int plat_cpuid_available(void);               // EFLAGS.ID can be toggled
void plat_cpuid(uint32_t leaf, uint32_t regs[4]);  // eax, ebx, ecx, edx; sub-leaf 0
// The rule above as a pure function of CPUID results (vendor: the 12 bytes of
// leaf 0's EBX, EDX, ECX). cpu_feature_flags = plat_cpu_flags_from(...) of this CPU.
uint32_t plat_cpu_flags_from(int has_cpuid, uint32_t max_leaf, uint32_t leaf1_edx,
                             const char vendor[12], uint32_t max_ext_leaf,
                             uint32_t ext_edx);

// ---- Clock ---------------------------------------------------------------------
// Seconds since the process started (CLOCK_MONOTONIC), the program clock.
double plat_seconds(void);
// The processor's time-stamp counter (cycle statistics; not a clock).
uint64_t plat_rdtsc(void);
// Sleep for ms milliseconds, resuming after signals (EINTR).
void plat_sleep_ms(uint32_t ms);
