// The x87 stack as the calling conventions see it. Both compilers call a
// built-in with the x87 stack empty and take exactly one value, its result,
// from it afterwards; a function that leaves one more value behind fills the
// eight registers after eight calls, and on a real processor every x87 load
// after that gives the indefinite NaN. Emulators need not fault on a full
// stack, but they keep the tag word, so reading it shows a leak on every
// kind of machine.
//
// x87_probe_install puts a small stub in front of every function of the
// host table (x87_probe_watch_frames one in front of the frame hand-over of
// refresh): the stub reads the x87 environment of the calling thread, notes
// the depth of its stack and its stack-fault flag for that entry, puts the
// environment back unchanged and jumps on to the built-in. Generated code
// reaches the stub where it reached the built-in, so nothing else changes.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "builtins/builtins.h"
#include "platform/platform.h"

// The 28-byte protected-mode environment that fnstenv stores.
struct x87_env {
  uint16_t cw, pad0, sw, pad1, tw, pad2;
  uint32_t ip, cs, dp, ds;
};
static_assert(sizeof(x87_env) == 28, "the x87 environment is 28 bytes");

// The calling thread's environment. fnstenv masks every exception in the
// control word as it stores; fldenv puts the whole environment back.
inline x87_env x87_env_read(void) {
  x87_env e;
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(e));
  return e;
}
// Registers in use: tag 3 marks an empty one.
inline int x87_depth(const x87_env &e) {
  int n = 0;
  for (int r = 0; r < 8; r++) n += ((e.tw >> (2 * r)) & 3) != 3;
  return n;
}
// The stack-fault flag (sticky): a push onto a full stack or a pop of an
// empty one happened since the flags were last cleared.
inline bool x87_stack_fault(const x87_env &e) { return (e.sw & 0x40) != 0; }

enum { X87_PROBE_FRAME = HOST_TABLE_SLOTS, X87_PROBE_RECORDS = HOST_TABLE_SLOTS + 1 };

// What the stubs saw, per host-table slot, and at X87_PROBE_FRAME at every
// frame hand-over of refresh().
struct x87_probe_record {
  std::atomic<int> calls, deepest, faults;
};
inline x87_probe_record x87_probe_records[X87_PROBE_RECORDS];
inline void *x87_probe_stubs[HOST_TABLE_SLOTS];    // the stub of each probed slot
inline void *x87_probe_targets[HOST_TABLE_SLOTS];  // and the built-in behind it
inline void (*x87_probe_handover_next)(void);

inline void x87_probe_note(int slot, const x87_env *e) {
  x87_probe_record &r = x87_probe_records[slot];
  r.calls.fetch_add(1);
  int d = x87_depth(*e);
  for (int was = r.deepest.load(); d > was && !r.deepest.compare_exchange_weak(was, d);) {}
  if (x87_stack_fault(*e)) r.faults.fetch_add(1);
}

inline void x87_probe_handover(void) {
  x87_env e = x87_env_read();
  x87_probe_note(X87_PROBE_FRAME, &e);
  x87_probe_handover_next();
}

inline void x87_probe_reset(void) {
  for (x87_probe_record &r : x87_probe_records) r.calls = 0, r.deepest = 0, r.faults = 0;
}

// The stub of slot i, in front of `target`:
//   sub esp,28; fnstenv [esp]; fldenv [esp]; push esp; push i;
//   mov eax,x87_probe_note; call eax; add esp,36; mov eax,target; jmp eax
// The built-in gets its arguments where the caller put them.
inline void *x87_probe_stub(int slot, void *target) {
  static const uint8_t head[] = {0x83, 0xEC, 0x1C, 0xD9, 0x34, 0x24, 0xD9, 0x24, 0x24, 0x54, 0x68};
  uint8_t *p = (uint8_t *)plat_exec_alloc(48);
  if (!p) return nullptr;
  uint8_t *q = p;
  auto word = [&](uint32_t v) { memcpy(q, &v, 4), q += 4; };
  memcpy(q, head, sizeof head), q += sizeof head;
  word((uint32_t)slot);
  *q++ = 0xB8;
  word((uint32_t)(uintptr_t)&x87_probe_note);
  *q++ = 0xFF, *q++ = 0xD0;
  *q++ = 0x83, *q++ = 0xC4, *q++ = 0x24;
  *q++ = 0xB8;
  word((uint32_t)(uintptr_t)target);
  *q++ = 0xFF, *q++ = 0xE0;
  return p;
}

// Puts the stubs in front of every function entry of the static host table;
// returns the number of functions probed. Call
// it after the table is laid out (app_init) and before the first compile
// that is to use it; a Zemscript context declares the table again at its
// next compile only when asked to (zems_declare_pending).
inline int x87_probe_install(void) {
  x87_probe_reset();
  int n = 0;
  for (int i = 0; i < host_table_static_count; i++) {
    host_table_entry &e = host_table[i];
    if (!e.address || !strchr(e.signature, '(')) continue;
    void *stub = x87_probe_stub(i, e.address);
    if (!stub) return -1;
    x87_probe_stubs[i] = stub;
    x87_probe_targets[i] = e.address;
    e.address = stub;
    n++;
  }
  return n;
}

// Watches the frame hand-overs of refresh() from now on. The graph pool
// installs its hand-over at every start, so call this after the start the
// watch is for (values left on the stack earlier stay there, and show).
inline void x87_probe_watch_frames(void) {
  if (builtin_host.frame_handover == x87_probe_handover) return;
  x87_probe_handover_next = builtin_host.frame_handover;
  builtin_host.frame_handover = x87_probe_handover;
}

// Takes the stubs out again: the table's own addresses (where no rebind
// replaced a stub meanwhile) and the hand-over come back. The stubs' memory
// is left, as compiled code may still hold their addresses.
inline void x87_probe_remove(void) {
  for (int i = 0; i < host_table_static_count; i++) {
    if (x87_probe_stubs[i] && host_table[i].address == x87_probe_stubs[i]) host_table[i].address = x87_probe_targets[i];
    x87_probe_stubs[i] = x87_probe_targets[i] = nullptr;
  }
  if (builtin_host.frame_handover == x87_probe_handover) builtin_host.frame_handover = x87_probe_handover_next;
}
