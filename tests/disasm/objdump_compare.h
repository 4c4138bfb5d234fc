// Decoding a block of code with the disassembler and with objdump -d -M
// intel, and comparing instruction by instruction: the lengths exactly, the
// texts after bringing both into one form (numbers as 32-bit decimal values,
// branch targets as addresses, objdump's size words dropped where this
// listing prints none, and the few names the two spell differently).
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/disasm.h"

struct objdump_line {
  uint32_t offset;
  int length;
  std::string text;
};

inline std::string qp_tmp_path(const char *name) {
  const char *base = getenv("QP_TEST_TMP");
  std::string dir = base && *base ? base : "/tmp";
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) return "/tmp/" + std::string(name);
  return dir + "/" + name;
}

inline bool objdump_available() { return system("objdump --version >/dev/null 2>&1") == 0; }

// objdump's listing of raw i386 bytes.
inline std::vector<objdump_line> objdump_decode(const uint8_t *code, size_t n, const char *tag) {
  std::vector<objdump_line> out;
  std::string bin = qp_tmp_path(tag);
  FILE *f = fopen(bin.c_str(), "wb");
  if (!f) return out;
  fwrite(code, 1, n, f);
  fclose(f);
  std::string cmd = "objdump -D -b binary -m i386 -M intel --no-show-raw-insn '" + bin + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    char *s = line;
    while (*s == ' ') s++;
    char *end;
    unsigned long off = strtoul(s, &end, 16);
    if (end == s || end[0] != ':' || end[1] != '\t') continue;
    std::string text = end + 2;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    out.push_back({(uint32_t)off, 0, text});
  }
  pclose(p);
  for (size_t i = 0; i < out.size(); i++)
    out[i].length = (int)((i + 1 < out.size() ? out[i + 1].offset : n) - out[i].offset);
  remove(bin.c_str());
  return out;
}

// ---- one form for both texts ----------------------------------------------

inline std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Every number (hex with 0x, or decimal, with its sign) as its 32-bit
// decimal value; bits16 reads values of 0x8000 .. 0xFFFF as 16-bit ones.
inline std::string numbers_decimal(const std::string &s, bool bits16 = false) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool start = isdigit((unsigned char)s[i]) && (i == 0 || !isalnum((unsigned char)s[i - 1]));
    if (!start) {
      out += s[i++];
      continue;
    }
    bool negative = !out.empty() && out.back() == '-';
    if (negative) out.pop_back();
    size_t j = i;
    unsigned long long v;
    if (s.compare(i, 2, "0x") == 0) {
      j = i + 2;
      while (j < s.size() && isxdigit((unsigned char)s[j])) j++;
      v = strtoull(s.substr(i + 2, j - i - 2).c_str(), nullptr, 16);
    } else {
      while (j < s.size() && isdigit((unsigned char)s[j])) j++;
      v = strtoull(s.substr(i, j - i).c_str(), nullptr, 10);
    }
    if (negative) v = (unsigned long long)(-(long long)v);
    int32_t value = (int32_t)(uint32_t)v;
    if (bits16 && value >= 0x8000 && value <= 0xFFFF) value -= 0x10000;
    if (negative || value < 0) out += value < 0 ? "" : "+";
    out += std::to_string(value);
    i = j;
  }
  return out;
}

inline std::vector<std::string> split_operands(const std::string &s, const char *sep) {
  std::vector<std::string> v;
  size_t i = 0, k;
  size_t w = strlen(sep);
  if (s.empty()) return v;
  while ((k = s.find(sep, i)) != std::string::npos) {
    v.push_back(s.substr(i, k - i));
    i = k + w;
  }
  v.push_back(s.substr(i));
  return v;
}

inline std::string strip_size_word(const std::string &op) {
  static const char *const words[] = {"byte ptr ", "word ptr ", "dword ptr ", "qword ptr ", "tbyte ptr ",
                                      "xmmword ptr ", "fword ptr ", "pkbcd ptr ", "mmword ptr "};
  for (const char *w : words)
    if (op.compare(0, strlen(w), w) == 0) return op.substr(strlen(w));
  return op;
}
inline bool has_size_word(const std::string &op) { return strip_size_word(op) != op; }

struct insn_form {
  std::string mnemonic;
  std::vector<std::string> ops;
};

// The mnemonic's last word (after "lock " ...) names a branch.
inline bool is_branch(const std::string &mnemonic) {
  std::string m = mnemonic.substr(mnemonic.rfind(' ') == std::string::npos ? 0 : mnemonic.rfind(' ') + 1);
  return (m[0] == 'j') || m == "call" || m.compare(0, 4, "loop") == 0;
}

// Ours: "mnemonic op, op"; relative branches become absolute targets (of 16
// bits under 0x66, as objdump shows them).
inline insn_form ours_form(const std::string &text, uint32_t offset, int length, bool bits16 = false) {
  insn_form f;
  size_t sp = text.find(' ');
  std::string m = text.substr(0, sp);
  if (m == "rep" || m == "repne" || m == "lock") {
    size_t sp2 = text.find(' ', sp + 1);
    m = text.substr(0, sp2);
    sp = sp2;
  }
  f.mnemonic = m;
  if (sp != std::string::npos) f.ops = split_operands(text.substr(sp + 1), ", ");
  if (is_branch(m) && f.ops.size() == 1 && (f.ops[0][0] == '+' || f.ops[0][0] == '-')) {
    uint32_t target = offset + (uint32_t)length + (uint32_t)atoi(f.ops[0].c_str());
    f.ops[0] = std::to_string((int32_t)(bits16 ? target & 0xFFFF : target));
  }
  for (auto &o : f.ops) o = numbers_decimal(o, bits16);
  if (f.mnemonic == "hint_nop") f.mnemonic = "nop";
  return f;
}

// objdump's: spelled as ours, with size words kept only where ours has one.
inline insn_form objdump_form(const std::string &raw, const insn_form &ours, bool bits16) {
  std::string text = lower(raw);
  insn_form f;
  size_t sp = text.find_first_of(" \t");
  std::string m = text.substr(0, sp);
  std::string rest = sp == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", sp));
  // Ours without its "rep ", "repne " or "lock ".
  size_t ours_lead = ours.mnemonic.rfind(' ');
  std::string ours_name = ours.mnemonic.substr(ours_lead == std::string::npos ? 0 : ours_lead + 1);
  // Prefix words: a repeat or lock prefix stays where ours shows one; the
  // others (segments without a memory operand, data16, bnd ...) go.
  static const char *const prefix_words[] = {"rep",  "repz", "repe",   "repnz",   "repne",    "lock",
                                             "es",   "cs",   "ss",     "ds",      "fs",       "gs",
                                             "data16", "addr16", "bnd", "notrack", "xacquire", "xrelease"};
  std::string lead;
  for (bool again = true; again && !rest.empty();) {
    again = false;
    for (const char *w : prefix_words)
      if (m == w) {
        std::string pre = m == "repz" || m == "repe" ? "rep" : m == "repnz" ? "repne" : m;
        if ((pre == "rep" || pre == "repne" || pre == "lock") &&
            ours.mnemonic.compare(0, pre.size() + 1, pre + " ") == 0)
          lead = pre + " ";
        size_t sp2 = rest.find_first_of(" \t");
        m = rest.substr(0, sp2);
        rest = sp2 == std::string::npos ? "" : rest.substr(rest.find_first_not_of(" \t", sp2));
        again = true;
        break;
      }
  }
  f.mnemonic = m;
  f.ops = split_operands(rest, ",");
  // String instructions: the size letter from the first operand.
  static const char *const strings[] = {"movs", "cmps", "stos", "lods", "scas", "ins", "outs"};
  for (const char *s : strings)
    if (m == s) {
      std::string size;
      for (auto &o : f.ops)
        if (has_size_word(o)) {
          size = o;
          break;
        }
      f.mnemonic += size.compare(0, 5, "byte ") == 0 ? "b" : size.compare(0, 5, "word ") == 0 ? "w" : "d";
      f.ops.clear();
    }
  // Names the two spell differently where ours has them.
  static const char *const aliases[][2] = {{"pushf", "pushfd"}, {"popf", "popfd"}, {"iret", "iretd"},
                                           {"pusha", "pushad"}, {"popa", "popad"},   {"sgdtd", "sgdt"},
                                           {"sidtd", "sidt"},   {"lgdtd", "lgdt"},   {"lidtd", "lidt"},
                                           {"shl", "sal"}};
  for (auto &a : aliases)
    if (f.mnemonic == a[0] && ours_name == a[1]) f.mnemonic = a[1];
  // Names of this listing's own, always: ud2 for every 0F B9, mfence for
  // group 16's reg 6, "aeskeygen-assist".
  static const char *const own_names[][2] = {
      {"ud1", "ud2"}, {"xsaveopt", "mfence"}, {"aeskeygenassist", "aeskeygen-assist"}};
  for (auto &a : own_names)
    if (f.mnemonic == a[0]) f.mnemonic = a[1];
  if (f.mnemonic == "xlat") f.ops.clear();
  // objdump's size letter of 16-bit forms (pushw, retw, fldenvw ...).
  if (bits16 && f.mnemonic.size() > 1 && f.mnemonic.back() == 'w' &&
      f.mnemonic.substr(0, f.mnemonic.size() - 1) == ours_name)
    f.mnemonic.pop_back();
  // "ret far 4".
  if (f.mnemonic == "retf" || (bits16 && f.mnemonic == "retfw")) {
    f.mnemonic = "ret";
    if (f.ops.empty()) f.ops.push_back("far");
    else f.ops[0] = "far " + f.ops[0];
  }
  // The compare predicate from the immediate's low three bits.
  if (f.ops.size() == 3 &&
      (f.mnemonic == "cmpps" || f.mnemonic == "cmppd" || f.mnemonic == "cmpss" || f.mnemonic == "cmpsd")) {
    static const char *const predicates[8] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
    f.mnemonic = "cmp" + std::string(predicates[strtol(f.ops[2].c_str(), nullptr, 0) & 7]) + f.mnemonic.substr(3);
    f.ops.pop_back();
  }
  // r/m16 beside a segment register.
  if (f.mnemonic == "mov" && f.ops.size() == 2) {
    static const char *const sregs[] = {"es", "cs", "ss", "ds", "fs", "gs"};
    for (int i = 0; i < 2; i++)
      for (const char *r : sregs)
        if (f.ops[i] == r && f.ops[1 - i].size() == 3 && f.ops[1 - i][0] == 'e') f.ops[1 - i].erase(0, 1);
  }
  // A branch under 0x66 reaches a 16-bit target.
  if (bits16 && is_branch(f.mnemonic) && f.ops.size() == 1 && isdigit((unsigned char)f.ops[0][0]) &&
      f.ops[0].find(':') == std::string::npos)
    f.ops[0] = std::to_string(strtoul(f.ops[0].c_str(), nullptr, 0) & 0xFFFF);
  f.mnemonic = lead + f.mnemonic;
  for (size_t i = 0; i < f.ops.size(); i++) {
    std::string &o = f.ops[i];
    bool ours_sized = i < ours.ops.size() && has_size_word(ours.ops[i]);
    if (!ours_sized) o = strip_size_word(o);
    else if (o.compare(0, 10, "tbyte ptr ") == 0 && ours.ops[i].compare(0, 10, "pkbcd ptr ") == 0)
      o = "pkbcd ptr " + o.substr(10);
    // Segment names before memory and absolute addresses.
    std::string sized = has_size_word(o) ? o.substr(0, o.size() - strip_size_word(o).size()) : "";
    std::string body = strip_size_word(o);
    if (body.size() > 3 && body[2] == ':' && body.compare(0, 1, "[") != 0 &&
        (body.compare(0, 2, "ds") == 0 || body.compare(0, 2, "es") == 0 || body.compare(0, 2, "cs") == 0 ||
         body.compare(0, 2, "ss") == 0 || body.compare(0, 2, "fs") == 0 || body.compare(0, 2, "gs") == 0)) {
      body = body.substr(3);
      if (body[0] != '[') body = "[" + body + "]";
    }
    size_t k;
    // A SIB byte without an index: objdump names it eiz ("[eiz*1+0x2000]").
    while ((k = body.find("eiz*")) != std::string::npos) {
      bool after_base = k > 0 && body[k - 1] == '+';
      body.erase(after_base ? k - 1 : k, after_base ? 6 : 5);
    }
    while ((k = body.find("*1]")) != std::string::npos) body.erase(k, 2);
    while ((k = body.find("*1+")) != std::string::npos) body.erase(k, 2);
    while ((k = body.find("*1-")) != std::string::npos) body.erase(k, 2);
    o = numbers_decimal(sized + body, bits16);
  }
  // The implicit xmm0 of the variable blends.
  if (f.ops.size() == 3 && f.ops[2] == "xmm0" && ours.ops.size() == 2) f.ops.pop_back();
  return f;
}

inline std::string form_text(const insn_form &f) {
  std::string s = f.mnemonic;
  for (size_t i = 0; i < f.ops.size(); i++) s += (i ? "," : " ") + f.ops[i];
  return s;
}

// objdump lists a wait (0x9B) before an instruction without a waiting form
// as an fwait of its own; here the wait is a prefix of that instruction.
// The line at k, joined with those that follow it while it is such an fwait
// and ours is longer.
inline objdump_line joined_reference(const std::vector<objdump_line> &ref, size_t k, int ours_length) {
  objdump_line r = ref[k];
  while (ours_length > r.length && r.text.size() >= 5 && r.text.compare(r.text.size() - 5, 5, "fwait") == 0 &&
         k + 1 < ref.size() && ref[k + 1].offset == r.offset + (uint32_t)r.length) {
    k++;
    r.length += ref[k].length;
    r.text = r.text.substr(0, r.text.size() - 5) + ref[k].text;  // prefixes of the fwait stay
  }
  return r;
}

// Ours and objdump's texts of the instruction at code (its offset in the
// block, its length and text as decoded here), brought into one form.
inline void texts_in_one_form(const uint8_t *code, uint32_t offset, int length, const char *text,
                              const std::string &reference, std::string *ours, std::string *theirs) {
  // Numbers under a 0x66 prefix are 16-bit values, printed signed here.
  bool bits16 = false;
  for (int i = 0; i < length && i < 4; i++) bits16 |= code[i] == 0x66;
  insn_form a = ours_form(text, offset, length, bits16);
  *ours = form_text(a);
  *theirs = form_text(objdump_form(reference, a, bits16));
}

// Decodes [0, n) in step with objdump; returns the mismatches (empty: all
// agree), at most max_report of them.
inline std::vector<std::string> compare_with_objdump(const uint8_t *code, size_t n, const char *tag,
                                                     int max_report = 40) {
  std::vector<std::string> bad;
  std::vector<objdump_line> ref = objdump_decode(code, n, tag);
  if (ref.empty()) {
    bad.push_back("objdump gave no listing");
    return bad;
  }
  std::vector<uint8_t> padded(code, code + n);
  padded.resize(n + 16, 0);
  size_t k = 0;
  for (uint32_t p = 0; p < n;) {
    char text[DISASM_TEXT_SIZE];
    int m = disasm_instruction(padded.data() + p, text);
    while (k < ref.size() && ref[k].offset < p) k++;
    char where[64];
    snprintf(where, sizeof where, "%x:", p);
    std::string bytes;
    for (int i = 0; i < (m > 0 ? m : 1) && p + i < n + 16; i++) {
      char b[4];
      snprintf(b, sizeof b, "%02x ", padded[p + i]);
      bytes += b;
    }
    if (k >= ref.size() || ref[k].offset != p) {
      bad.push_back(std::string(where) + " out of step: " + bytes + text);
      break;
    }
    objdump_line r = joined_reference(ref, k, m);
    std::string a, b;
    texts_in_one_form(padded.data() + p, p, m, text, r.text, &a, &b);
    if (m != r.length || a != b)
      bad.push_back(std::string(where) + " " + bytes + "| ours \"" + text + "\" (" + std::to_string(m) +
                    ") objdump \"" + r.text + "\" (" + std::to_string(r.length) + ")  [" + a + " / " + b + "]");
    if ((int)bad.size() >= max_report) break;
    if (m != r.length) break;  // out of step from here on
    p += m;
  }
  return bad;
}
