// The line an error names in a script that includes other files: the
// script's own lines count and an included file's do not, so an error after
// an #include names its own line, and an error inside an included file (or
// in a file that one includes) names the script's #include line. Scripts and
// included files with LF and with CR LF line ends; macros used across lines,
// backslash continuations, comments, joined literals and skipped blocks in
// both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/test_files.h"
#include "tests/zems/zems_test_util.h"

namespace {

// A folder of its own for the files the cases include.
std::string new_folder() {
  const char *base = getenv("QP_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  mkdir(root.c_str(), 0755);
  std::string t = root + "/zemslinesXXXXXX";
  return mkdtemp(&t[0]) ? t : std::string();
}

// LF text with each line end as `eol`, and "{dir}" as the folder.
std::string as_written(const std::string &lf_text, const std::string &eol, const std::string &dir) {
  std::string out;
  for (size_t i = 0; i < lf_text.size(); i++) {
    if (lf_text.compare(i, 5, "{dir}") == 0) {
      out += dir;
      i += 4;
    } else if (lf_text[i] == '\n') {
      out += eol;
    } else {
      out += lf_text[i];
    }
  }
  return out;
}

struct File {
  const char *name;
  const char *text;
};

// The files the scripts include, each written as LF text here.
const File files[] = {
    // The file of the report: three lines, one of them the #define.
    {"inc.oc", "// shared constants\n#define KK 3\nstatic kb = KK + 1;\n"},
    // A macro with parameters over three lines joined by backslashes.
    {"cont.oc", "#define TWO(a, b) \\\n  ((a) + \\\n   (b))\n"},
    // Includes another file, then uses its macro across two lines.
    {"mid.oc", "// uses cont.oc\n#include \"{dir}/cont.oc\"\nstatic mid = TWO(1,\n  2);\n"},
    // Comments over lines, a literal joined over lines, a skipped block.
    {"lits.oc", "/* notes\n   over two lines */\nstatic $greet = \"ab\"\n  \"cd\";\n#if 0\nskipped\n\n#endif\n"},
    // An error of its own on its second line.
    {"bad.oc", "// a helper\nhelp(v) { return v + missing; }\n"},
    // Includes bad.oc.
    {"badmid.oc", "// nested\n\n#include \"{dir}/bad.oc\"\n"},
    // An error of the preprocessor on its third line.
    {"pre.oc", "// fine so far\n#if 1\n#pragma once\n#endif\n"},
    // A macro use whose "(" is on the next line: refused, as in the script.
    {"noparen.oc", "#define SQ(a) ((a)*(a))\nstatic sq = SQ\n(2);\n"},
    // The last line has no line end.
    {"last.oc", "static la = 1;\n#define LL 2"},
};

struct Case {
  const char *script;
  const char *error;  // "" compiles
};

const Case cases[] = {
    // The report's script: line 2 includes, line 4 errs.
    {"// main\n#include \"{dir}/inc.oc\"\n() {\n  nosuchfunc(KK);\n}", "ERROR (4): Not a function: 'nosuchfunc'"},
    // Before the #include.
    {"(x) {\n  y = nosuch;\n#include \"{dir}/inc.oc\"\n  return KK;\n}", "ERROR (2): Undefined: 'nosuch'"},
    // Inside the included file: its #include line.
    {"(x) {\n  return x;\n}\n#include \"{dir}/bad.oc\"\n", "ERROR (4): Undefined: 'missing'"},
    {"(x) x\n#include \"{dir}/pre.oc\"\n", "ERROR (2): Unsupported preprocessor command"},
    {"\n#include \"{dir}/noparen.oc\"\n(x) x", "ERROR (2): Macro missing parameter list"},
    // Nested: after the file that includes another, and inside the inner one.
    {"#include \"{dir}/mid.oc\"\n\n(x) {\n  return mid + nosuch;\n}", "ERROR (4): Undefined: 'nosuch'"},
    {"(x) { return x; }\n\n#include \"{dir}/badmid.oc\"\n", "ERROR (3): Undefined: 'missing'"},
    // After several includes, a use of an included macro across lines.
    {"#include \"{dir}/inc.oc\"\n#include \"{dir}/mid.oc\"\n#include \"{dir}/lits.oc\"\n(x) {\n"
     "  y = TWO(KK,\n    mid);\n  return y + nosuch;\n}",
     "ERROR (7): Undefined: 'nosuch'"},
    // The script's own continuation lines after an include.
    {"#include \"{dir}/inc.oc\"\n#define M 1 + \\\n  KK\n(x) {\n  return M + nosuch;\n}", "ERROR (5): Undefined: 'nosuch'"},
    // An included macro used wrongly: the line of the use.
    {"#include \"{dir}/cont.oc\"\n(x) {\n\n  return TWO(x);\n}", "ERROR (4): Too few parameters for macro: 'two'"},
    // An included file without a last line end.
    {"#include \"{dir}/last.oc\"\n(x) {\n  return LL + la + nosuch;\n}", "ERROR (3): Undefined: 'nosuch'"},
    // What compiles still compiles.
    {"#include \"{dir}/inc.oc\"\n#include \"{dir}/mid.oc\"\n#include \"{dir}/lits.oc\"\n#include \"{dir}/last.oc\"\n"
     "(x) TWO(KK, mid) + kb + LL",
     ""},
};

}  // namespace

TEST(ZemsLines, AnErrorNamesTheScriptsLineAroundIncludes) {
  for (const char *eol : {"\n", "\r\n"}) {
    std::string dir = new_folder();
    ASSERT_FALSE(dir.empty());
    for (const File &f : files) {
      std::string text = as_written(f.text, eol, dir);
      test_write_bytes(dir + "/" + f.name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    for (const Case &c : cases) {
      std::string script = as_written(c.script, eol, dir);
      EXPECT_EQ(zt_compile(script.c_str()), c.error) << (eol[0] == '\r' ? "CR LF: " : "LF: ") << c.script;
    }
  }
}
