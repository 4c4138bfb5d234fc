// Helpers of the back-end tests: hand-built op lists, emitted, copied into
// executable memory and run on a thread with the script control word.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "platform/platform.h"
#include "quix/quix_be.h"
#include "quix/quix_rt.h"

namespace qbt {

inline const uint32_t kAllPaths[2] = {0, QUIX_CPU_CMOV | QUIX_CPU_SSE3};

// Generated code runs on a thread with the control word the host sets.
inline void on_script_thread(const std::function<void()> &fn) {
  std::thread t([&] {
    plat_x87_load_cw(0x123F);
    fn();
  });
  t.join();
}

inline void ir_reset() {
  static bool made = false;
  if (!made) {
    ASSERT_EQ(quix_ir_create_arrays(), 0);
    made = true;
  }
  quix_cpu_probe();
  quix_op_count = quix_const_count = quix_string_length = 0;
  quix_static_size = quix_static_init_count = quix_symbol_count = 0;
  quix_names_length = quix_more_count = quix_temp_count = 0;
  quix_error_reset();
  quix_label_count = 1;
  quix_fixup_count = quix_jump_site_count = 0;
  quix_stack_temps = 0;
  int i = quix_new_op();
  quix_ops[i].code = QUIX_OP_NUL;
  quix_ops[i].dst.ref = QUIX_REF(QUIX_K_LABEL, 0);
}

inline quix_operand T(int n) { return {QUIX_REF(QUIX_K_TEMP, 8 * n), 0, 0}; }
inline quix_operand P(int off) { return {QUIX_REF(QUIX_K_STACK, off), 0, 0}; }
inline quix_operand K(double v) { return {quix_new_const(v), 0, 0}; }
inline quix_operand L(int n) { return {QUIX_REF(QUIX_K_LABEL, n), 0, 0}; }
inline const quix_operand NONE = {QUIX_NO_OPERAND, 0, 0};

inline void op(int code, quix_operand dst, quix_operand a = NONE, quix_operand b = NONE, int nsrc = -1) {
  int i = quix_new_op();
  quix_op *o = &quix_ops[i];
  o->code = code;
  o->dst = dst;
  o->src1 = a;
  o->src2 = b;
  o->nsrc = nsrc >= 0 ? nsrc : (b.ref != QUIX_NO_OPERAND ? 2 : (a.ref != QUIX_NO_OPERAND ? 1 : 0));
}

// The emitted part copied into executable memory with its data right after
// the code (no fixups are involved in these tests).
struct Part {
  uint8_t *exec = nullptr;
  int32_t code_length = 0, data_length = 0;
  std::vector<uint8_t> code;
  ~Part() { plat_exec_free(exec); }
};

inline bool build(Part &part) {
  uint8_t *p = quix_be_function();
  if (!p) return false;
  const int32_t *h = (const int32_t *)(p - 16);
  part.code_length = h[1];
  part.data_length = h[3];
  part.code.assign(p, p + h[1]);
  part.exec = (uint8_t *)plat_exec_alloc((size_t)(h[1] + h[3]));
  memcpy(part.exec, p, (size_t)(h[1] + h[3]));
  if (part.exec[0] == 0xBA) {
    int32_t data = (int32_t)(uintptr_t)(part.exec + h[1]);
    memcpy(part.exec + 1, &data, 4);
  }
  free(p - 16);
  return true;
}

inline double run1(const Part &part, double x) {
  double r = 0;
  on_script_thread([&] { r = ((double (*)(double))part.exec)(x); });
  return r;
}

inline double run2(const Part &part, double x, double y) {
  double r = 0;
  on_script_thread([&] { r = ((double (*)(double, double))part.exec)(x, y); });
  return r;
}

inline std::vector<uint8_t> emitted(std::function<void()> fn) {
  static uint8_t buf[256];
  memset(buf, 0xCC, sizeof buf);
  quix_code_buf = buf;
  quix_code_length = 0;
  fn();
  return std::vector<uint8_t>(buf, buf + quix_code_length);
}

typedef std::vector<uint8_t> Bytes;

}  // namespace qbt
using namespace qbt;
