// File names drawn with the 8-bit fonts: a valid UTF-8 name as its Latin-1
// characters, a character beyond Latin-1 as one placeholder, a name that is
// not UTF-8 byte by byte. The expected texts are written out by hand from
// the code points.
#include <gtest/gtest.h>
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

std::string shown(const std::string& name) {
  std::vector<char> out(name.size() + 1, 'X');
  size_t n = plat_name_to_chars(name.data(), name.size(), out.data());
  EXPECT_EQ(out[n], 0) << name;
  return std::string(out.data(), n);
}

TEST(FileNames, ShownAsLatin1FromUtf8) {
  struct {
    std::string name, shown;
    bool valid;
  } cases[] = {
      {"", "", true},
      {"plain.oc", "plain.oc", true},
      {"\xC3\x9C" "bung.oc", "\xDC" "bung.oc", true},                     // U+00DC
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF", true},                             // the ends of Latin-1
      {"\xC2\x80", "\x80", true},                                         // a C1 control keeps its byte
      {"\xE6\x97\xA5\xE6\x9C\xAC.oc", "??.oc", true},                    // two CJK characters
      {"\xE2\x82\xAC" "5", "?5", true},                                   // the euro sign
      {"\xF0\x9F\x98\x80!", "?!", true},                                  // a four-byte emoji
      {"\xDC" "bung.oc", "\xDC" "bung.oc", false},                        // Latin-1 bytes
      {"\xC3\x9C" "bung\xFF", "\xC3\x9C" "bung\xFF", false},              // one bad byte: all as bytes
      {"\xC0\x80", "\xC0\x80", false},                                    // an overlong NUL
      {"\xE0\x80\xAF", "\xE0\x80\xAF", false},                            // an overlong '/'
      {"\xED\xA0\x80", "\xED\xA0\x80", false},                            // a surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", false},                    // beyond U+10FFFF
      {"\xE6\x97", "\xE6\x97", false},                                    // cut short
      {"\x80x", "\x80x", false},                                          // a stray continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat_utf8_valid(c.name.data(), c.name.size()), c.valid ? 1 : 0) << c.name;
    EXPECT_EQ(shown(c.name), c.shown) << c.name;
  }
}

}  // namespace
