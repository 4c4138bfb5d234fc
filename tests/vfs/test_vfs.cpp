// The file layer over real archives made by zip and python3's zipfile, and
// over the archives of users' tools committed under fixtures/ (Info-ZIP zip,
// python's zipfile, bsdtar, 7-Zip), each member against `unzip -p`; group
// archives, program files with an appended block, disk files and folders.
// The name table is never emptied, so every test uses names of its own.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include "tests/vfs/deflate_writer.h"
#include "tests/vfs/fixture.h"
#include "tests/wait_until.h"
#include "vfs/vfs.h"
#include "vfs/vfs_internal.h"

namespace {

std::vector<uint8_t> read_open(int chunk = 1 << 20) {
  std::vector<uint8_t> v;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    int n = vfs_read(buf.data(), chunk);
    if (n <= 0) break;
    v.insert(v.end(), buf.begin(), buf.begin() + n);
  }
  return v;
}

std::string slurp(const char *name) {
  if (!vfs_open(name)) return "<none>";
  std::vector<uint8_t> v = read_open();
  vfs_close();
  return std::string(v.begin(), v.end());
}

const std::vector<uint8_t> &big() {
  static std::vector<uint8_t> d = fx_mixed(200000, 3);
  return d;
}

void make_archives() {
  static bool done = false;
  if (done) return;
  fx_write(fx_path("big.bin"), big());
  ASSERT_TRUE(fx_python(R"PY(
import zipfile, io
text = b''.join(b'line %d of the deflated member\r' % i for i in range(400))
open('text.bin', 'wb').write(text)
with zipfile.ZipFile('a.zip', 'w') as z:
    z.writestr('Dir/Stored.txt', b'stored bytes', compress_type=zipfile.ZIP_STORED)
    z.writestr('Dir/Deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.write('big.bin', 'big.bin', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('x' * 300, b'a name too long for the name buffer')
    z.writestr('after_long.txt', b'after the long name', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('adir/', b'')
    z.writestr('ff.bin', b'\xff\x41')
    z.writestr('twice.txt', b'from a.zip')
    z.writestr('shadow.txt', b'member')
with zipfile.ZipFile('b.zip', 'w') as z:
    z.writestr('twice.txt', b'from b.zip', compress_type=zipfile.ZIP_DEFLATED)
# written to a stream that cannot seek: sizes go to data descriptors
class Pipe(io.RawIOBase):
    def __init__(self): self.b = bytearray()
    def writable(self): return True
    def write(self, d): self.b += d; return len(d)
p = Pipe()
with zipfile.ZipFile(p, 'w') as z:
    z.writestr('dd_deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('dd_stored.txt', b'stored behind a descriptor', compress_type=zipfile.ZIP_STORED)
open('dd.zip', 'wb').write(bytes(p.b))
# an archive comment: the end record is not in the last 22 bytes
with zipfile.ZipFile('comment.zip', 'w') as z:
    z.comment = b'a comment of the archive' * 10
    z.writestr('commented.txt', b'found past the comment', compress_type=zipfile.ZIP_DEFLATED)
# trailing bytes that are no comment: the end record is still the last one
with zipfile.ZipFile('trail.zip', 'w') as z:
    z.writestr('trail1.txt', b'first', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('trail2.txt', b'second')
open('trail.zip', 'ab').write(b'\0' * 100)
)PY"));
  ASSERT_TRUE(fx_sh("printf 'piped into zip, piped out of it' | zip -q - - | cat > pipe.zip"));
  ASSERT_TRUE(fx_sh("mkdir -p zipsrc/Sub && printf 'made by zip' > zipsrc/Sub/Tool.txt && "
                    "cd zipsrc && zip -q -r ../tool.zip Sub"));
  done = true;
}

std::vector<uint8_t> le32(uint32_t v) {
  return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

// An appended block as the standalone-program writer lays it out.
std::vector<uint8_t> overlay(const std::vector<std::pair<std::string, std::string>> &files) {
  std::vector<uint8_t> b = le32((uint32_t)files.size());
  for (auto &f : files) {
    b.insert(b.end(), f.first.begin(), f.first.end());
    b.push_back(0);
    auto s = le32((uint32_t)f.second.size());
    b.insert(b.end(), s.begin(), s.end());
  }
  for (auto &f : files) b.insert(b.end(), f.second.begin(), f.second.end());
  return b;
}

void append(std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace

// Mounts last as long as the program: a test that lists what the mounts hold
// names its folders afresh on every run (--gtest_repeat), so that the
// archives of an earlier run are not listed with its own.
static std::string run_tag(int &runs) { return std::to_string(++runs); }

TEST(Vfs, NameHash) {
  // h = c - 3h over upper-cased signed bytes with '/' as '\'
  EXPECT_EQ(vfs_name_hash("AB"), (uint32_t)(66 - 3 * 65));
  EXPECT_EQ(vfs_name_hash("dir/file.png"), vfs_name_hash("DIR\\FILE.PNG"));
  EXPECT_EQ(vfs_name_hash("\xe9"), (uint32_t)-23);
}

TEST(Vfs, ZipMembersStoredAndDeflated) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("a.zip").c_str()), 0);
  EXPECT_EQ(slurp("|Dir/Stored.txt"), "stored bytes");
  std::vector<uint8_t> text = test_read_bytes(fx_path("text.bin"));
  EXPECT_EQ(slurp("dir\\DEFLATED.txt"), std::string(text.begin(), text.end()));
  // the member after a name too long for the name buffer is still in step
  EXPECT_EQ(slurp("after_long.txt"), "after the long name");
  EXPECT_EQ(slurp(std::string(300, 'x').c_str()), "<none>");
  ASSERT_TRUE(vfs_open("|adir/"));
  EXPECT_EQ(vfs_length(), 0);
  vfs_close();
  // made by the zip tool itself
  ASSERT_EQ(vfs_mount(fx_path("tool.zip").c_str()), 0);
  EXPECT_EQ(slurp("sub\\tool.TXT"), "made by zip");
}

TEST(Vfs, DataDescriptorMembers) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("dd.zip").c_str()), 0);
  std::vector<uint8_t> text = test_read_bytes(fx_path("text.bin"));
  EXPECT_EQ(slurp("dd_deflated.txt"), std::string(text.begin(), text.end()));
  EXPECT_EQ(slurp("dd_stored.txt"), "stored behind a descriptor");
  ASSERT_EQ(vfs_mount(fx_path("pipe.zip").c_str()), 0);  // zip writing to a pipe: member "-"
  EXPECT_EQ(slurp("|-"), "piped into zip, piped out of it");
}

TEST(Vfs, ArchiveCommentAndTrailingBytes) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("comment.zip").c_str()), 0);
  EXPECT_EQ(slurp("commented.txt"), "found past the comment");
  ASSERT_EQ(vfs_mount(fx_path("trail.zip").c_str()), 0);
  EXPECT_EQ(slurp("trail1.txt"), "first");
  EXPECT_EQ(slurp("trail2.txt"), "second");
}

// ---- archives as users' tools write them -------------------------------------------

struct tool_member {
  std::string archive, name, ref;  // ref: the file of `unzip -p`, or "refused"
};

// fixtures/members.tsv: archive, member name and unzip's reading, one a line.
std::vector<tool_member> tool_members() {
  std::vector<uint8_t> t = test_read_bytes(QP_VFS_FIXTURES "/members.tsv");
  std::vector<tool_member> v;
  std::string line;
  for (uint8_t c : t) {
    if (c != '\n') {
      line += (char)c;
      continue;
    }
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a != std::string::npos && b != std::string::npos)
      v.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    line.clear();
  }
  return v;
}

// How many times the listing of the archives shows this member's name.
int listed(const std::string &name) {
  vfs_find_first(name.c_str());
  char out[1024];
  int n = 0;
  while (vfs_find_next(out, sizeof out)) n += ("|" + name) == out;
  return n;
}

// An archive of `count` members d/00000, d/00001 ... (holding their numbers),
// made by python's zipfile, mounted.
void mount_many(const std::string &d, int count) {
  ASSERT_TRUE(fx_python("import zipfile\n"
                        "with zipfile.ZipFile('" + d + ".zip', 'w') as z:\n"
                        "    for i in range(" + std::to_string(count) + "): z.writestr('" + d +
                        "/%05d' % i, b'%d' % i)\n"));
  ASSERT_EQ(vfs_mount(fx_path(d + ".zip").c_str()), 0);
}

// How many archive members the listing of a pattern shows.
int archive_matches(const std::string &pattern) {
  vfs_find_first(pattern.c_str());
  char out[1024];
  int n = 0;
  while (vfs_find_next(out, sizeof out)) n += out[0] == '|';
  return n;
}

// Every member of every archive as unzip gives it, or refused (it cannot be
// opened, or reading it whole fails) where unzip refuses it.
TEST(Vfs, ToolArchivesReadAsUnzipGivesThem) {
  std::vector<tool_member> members = tool_members();
  ASSERT_EQ(members.size(), 19u);
  std::string mounted;
  std::vector<int> before(members.size());
  for (size_t i = 0; i < members.size(); i++) {
    const tool_member &m = members[i];
    SCOPED_TRACE(m.archive + ": " + m.name);
    if (m.archive != mounted) {  // the mount adds each of its members once
      for (size_t k = i; k < members.size() && members[k].archive == m.archive; k++)
        before[k] = listed(members[k].name);
      ASSERT_EQ(vfs_mount((QP_VFS_FIXTURES "/" + m.archive).c_str()), 0);
      mounted = m.archive;
    }
    EXPECT_EQ(listed(m.name), before[i] + 1);
    std::string name = "|" + m.name;
    if (m.ref != "refused") {
      std::vector<uint8_t> want = test_read_bytes(QP_VFS_FIXTURES "/" + m.ref);
      EXPECT_EQ(slurp(name.c_str()), std::string(want.begin(), want.end()));
      continue;
    }
    if (!vfs_open(name.c_str())) continue;
    std::vector<uint8_t> buf(vfs_length() + 1);
    EXPECT_EQ(vfs_read(buf.data(), (int)buf.size()), -1);
    vfs_close();
  }
}

// Encrypted members (zip -P, 7-Zip's ZipCrypto and AES) do not open: their
// data is ciphertext.
TEST(Vfs, EncryptedMembersDoNotOpen) {
  ASSERT_EQ(vfs_mount(QP_VFS_FIXTURES "/crypt.zip"), 0);
  ASSERT_EQ(vfs_mount(QP_VFS_FIXTURES "/crypt7.zip"), 0);
  for (const char *m : {"crypt/text.txt", "crypt/noise.bin", "crypt7/text.txt", "crypt7/noise.bin"}) {
    SCOPED_TRACE(m);
    EXPECT_GE(listed(m), 1);
    EXPECT_EQ(vfs_open(m), nullptr);
  }
  EXPECT_EQ(slurp("crypt/plain.txt"), "added without a password\n");
}

// A byte changed under a kept CRC-32 (badcrc/text.txt, stored, byte 100):
// what is read before the end is handed over, the read that completes the
// member fails and keeps the position, again and again, also after reading
// it out of order; a deflated member with a changed CRC fails read whole.
TEST(Vfs, CrcMismatchFailsTheReadThatCompletesTheMember) {
  ASSERT_EQ(vfs_mount(QP_VFS_FIXTURES "/badcrc.zip"), 0);
  std::vector<uint8_t> text = test_read_bytes(QP_VFS_FIXTURES "/ref/fz.1");  // the same text, unchanged
  ASSERT_TRUE(vfs_open("badcrc/text.txt"));
  const int n = vfs_length();
  ASSERT_EQ(n, (int)text.size());
  std::vector<uint8_t> buf(n);
  ASSERT_EQ(vfs_read(buf.data(), 100), 100);
  EXPECT_EQ(0, memcmp(buf.data(), text.data(), 100));
  EXPECT_EQ(vfs_read(buf.data() + 100, n), -1);
  EXPECT_EQ(vfs_seek(0, 1), 100);
  EXPECT_EQ(vfs_read(buf.data() + 100, n), -1);
  // the second half first, then the first, then the second again
  ASSERT_EQ(vfs_seek(n / 2, 0), n / 2);
  EXPECT_EQ(vfs_read(buf.data(), n), n - n / 2);
  ASSERT_EQ(vfs_seek(0, 0), 0);
  EXPECT_EQ(vfs_read(buf.data(), n / 2), n / 2);
  EXPECT_EQ(vfs_read(buf.data(), n), -1);
  EXPECT_EQ(vfs_seek(0, 1), n / 2);
  ASSERT_EQ(vfs_seek(0, 0), 0);
  EXPECT_EQ(vfs_read(buf.data(), n - 1), n - 1);
  EXPECT_EQ(vfs_getc(), -1);
  EXPECT_EQ(vfs_eof(), 0);
  vfs_close();
  ASSERT_TRUE(vfs_open("badcrc/noise.bin"));
  buf.resize(vfs_length());
  EXPECT_EQ(vfs_read(buf.data(), (int)buf.size()), -1);
  EXPECT_EQ(vfs_seek(0, 1), 0);
  vfs_close();
  // the same reads of a good member all succeed
  ASSERT_EQ(vfs_mount(QP_VFS_FIXTURES "/fz.zip"), 0);
  ASSERT_TRUE(vfs_open("fz/text.txt"));
  ASSERT_EQ(vfs_seek(n / 2, 0), n / 2);
  EXPECT_EQ(vfs_read(buf.data(), n), n - n / 2);
  ASSERT_EQ(vfs_seek(0, 0), 0);
  EXPECT_EQ(vfs_read(buf.data(), n / 2), n / 2);
  EXPECT_EQ(vfs_read(buf.data() + n / 2, n), n - n / 2);
  EXPECT_EQ(0, memcmp(buf.data(), text.data(), n));
  vfs_close();
}

// More than 65,535 members: python's zipfile gives the end record's counts as
// 0xFFFF and the real count in its zip64 end record.
TEST(Vfs, Zip64EndRecordOfManyMembers) {
  static int runs;
  const std::string d = "z64many" + run_tag(runs);
  mount_many(d, 65540);
  EXPECT_EQ(slurp((d + "/00000").c_str()), "0");
  EXPECT_EQ(slurp((d + "/65535").c_str()), "65535");
  EXPECT_EQ(slurp((d + "/65539").c_str()), "65539");
  EXPECT_EQ(archive_matches(d + "/*"), 65540);
}

TEST(Vfs, BrokenLocalChainWithoutEndRecord) {
  make_archives();
  // no end record (cut off), and a data-descriptor member breaks the walk
  std::vector<uint8_t> z = test_read_bytes(fx_path("dd.zip"));
  z.resize(z.size() - 22);
  fx_write(fx_path("ddtrail.zip"), z);
  EXPECT_EQ(vfs_mount(fx_path("ddtrail.zip").c_str()), -1);
}

TEST(Vfs, ZipWithMoreThan32767Members) {
  // the entry count is an unsigned 16-bit field
  static int runs;
  const std::string d = "many" + run_tag(runs);
  mount_many(d, 40000);
  EXPECT_EQ(slurp((d + "/00000").c_str()), "0");
  EXPECT_EQ(slurp((d + "/39999").c_str()), "39999");
  EXPECT_EQ(archive_matches(d + "/3999?"), 10);
}

TEST(Vfs, BigDeflatedMemberWithSeeks) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("a.zip").c_str()), 0);
  const std::vector<uint8_t> &want = big();
  ASSERT_TRUE(vfs_open("BIG.BIN"));
  ASSERT_EQ(vfs_length(), (int)want.size());
  // one byte at a time across the 64 KB input blocks and the window
  std::vector<uint8_t> got(want.size());
  for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(vfs_read(&got[i], 1), 1) << i;
  EXPECT_TRUE(got == want);
  EXPECT_EQ(vfs_eof(), 1);
  uint8_t b;
  EXPECT_EQ(vfs_read(&b, 1), 0);
  // back 20 KB (within the window), back beyond it, and to the start
  for (int at : {(int)want.size() - 20000, 100000, 0, 150000, 30000}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(vfs_seek(at, 0), at);
    std::vector<uint8_t> part(25000);
    int n = vfs_read(part.data(), (int)part.size());
    int expect = std::min(25000, (int)want.size() - at);
    ASSERT_EQ(n, expect);
    EXPECT_EQ(0, memcmp(part.data(), want.data() + at, n));
    EXPECT_EQ(vfs_seek(0, 1), at + n);
  }
  // forward seeks: decoded and passed over
  ASSERT_EQ(vfs_seek(10, 0), 10);
  ASSERT_EQ(vfs_seek(120000, 1), 120010);
  std::vector<uint8_t> part(5000);
  ASSERT_EQ(vfs_read(part.data(), 5000), 5000);
  EXPECT_EQ(0, memcmp(part.data(), want.data() + 120010, 5000));
  EXPECT_EQ(vfs_seek(-5, 0), 0);
  EXPECT_EQ(vfs_seek(10, 2), (int)want.size());
  EXPECT_EQ(vfs_seek(-100, 2), (int)want.size() - 100);
  vfs_close();
  EXPECT_EQ(vfs_seek(0, 0), -1);
  EXPECT_EQ(vfs_eof(), -1);
  EXPECT_EQ(vfs_length(), 0);
  EXPECT_EQ(vfs_read(&b, 1), 0);
}

TEST(Vfs, InMemoryInflateWhileAMemberIsOpen) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("a.zip").c_str()), 0);
  ASSERT_TRUE(vfs_open("big.bin"));
  std::vector<uint8_t> part(70000);
  ASSERT_EQ(vfs_read(part.data(), 70000), 70000);
  // a picture decoded in between takes the decoder over
  bit_writer w;
  w.put(1, 1), w.put(1, 2), fixed_lit(w, 'q'), fixed_lit(w, 256);
  std::vector<uint8_t> s = w.done();
  uint8_t out[4];
  ASSERT_EQ(inflate_raw_buffer(s.data(), (int)s.size(), out, 4), 1);
  ASSERT_EQ(vfs_read(part.data(), 70000), 70000);
  EXPECT_EQ(0, memcmp(part.data(), big().data() + 70000, 70000));
  vfs_close();
}

TEST(Vfs, GetcAndEnd) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("a.zip").c_str()), 0);
  ASSERT_TRUE(vfs_open("ff.bin"));
  EXPECT_EQ(vfs_getc(), -1);  // 0xFF
  EXPECT_EQ(vfs_eof(), 0);
  EXPECT_EQ(vfs_getc(), 'A');
  EXPECT_EQ(vfs_getc(), -1);  // the end
  EXPECT_EQ(vfs_eof(), 1);
  vfs_close();
}

TEST(Vfs, LaterMountShadowsAndDiskComesFirst) {
  make_archives();
  ASSERT_EQ(vfs_mount(fx_path("a.zip").c_str()), 0);
  ASSERT_EQ(vfs_mount(fx_path("b.zip").c_str()), 0);
  EXPECT_EQ(slurp("twice.txt"), "from b.zip");
  // a disk file of the same name wins unless the name begins with '|'
  ASSERT_EQ(chdir(fx_dir().c_str()), 0);
  fx_write(fx_path("shadow.txt"), std::string("disk"));
  EXPECT_EQ(slurp("shadow.txt"), "disk");
  EXPECT_EQ(slurp("|shadow.txt"), "member");
  vfs_find_first("twice.txt");
  char out[1024];
  std::vector<std::string> seen;
  while (vfs_find_next(out, sizeof out)) seen.push_back(out);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "|twice.txt");  // b.zip, mounted last, first
  EXPECT_EQ(seen[1], "|twice.txt");
  EXPECT_EQ(out[0], 0);
}

TEST(Vfs, GroupArchive) {
  std::vector<uint8_t> g = {'Q', 'o', 'r', 'b', 'P', 'l', 'i', 'n', 'k', 'e', 't', 'h'};
  append(g, le32(3));
  const char *names[3] = {"grp_a.txt", "grp_twelve12", "grp/b.dat"};
  const char *data[3] = {"alpha", "twelve characters of name", ""};
  for (int i = 0; i < 3; i++) {
    char n[12] = {0};
    memcpy(n, names[i], strlen(names[i]) < 12 ? strlen(names[i]) : 12);
    g.insert(g.end(), n, n + 12);
    append(g, le32((uint32_t)strlen(data[i])));
  }
  for (auto d : data) g.insert(g.end(), d, d + strlen(d));
  fx_write(fx_path("g.grp"), g);
  ASSERT_EQ(vfs_mount(fx_path("g.grp").c_str()), 0);
  EXPECT_EQ(slurp("GRP_A.TXT"), "alpha");
  EXPECT_EQ(slurp("grp_twelve12"), "twelve characters of name");
  EXPECT_EQ(slurp("grp\\b.dat"), "");
  // a wrong magic adds nothing
  g[5] = 'X';
  g[16] = 'z';
  fx_write(fx_path("g2.grp"), g);
  EXPECT_EQ(vfs_mount(fx_path("g2.grp").c_str()), 0);
  EXPECT_EQ(slurp("zrp_a.txt"), "<none>");
}

TEST(Vfs, ElfProgramWithAppendedBlock) {
  std::vector<uint8_t> exe = test_read_bytes(QP_TEST_EXE);
  ASSERT_GT(exe.size(), 1000u);
  ASSERT_EQ(0, memcmp(exe.data(), "\x7f" "ELF\x01", 5));  // a real i386 program
  fx_write(fx_path("plain_prog"), exe);
  FILE *f = fopen(fx_path("plain_prog").c_str(), "rb");
  EXPECT_EQ(vfs_program_image_end(f), (long)exe.size());
  fclose(f);
  // without a block: -1, nothing added
  EXPECT_EQ(vfs_mount(fx_path("plain_prog").c_str()), -1);
  // a cut program whose tables lie past its end has no image end and no block
  fx_write(fx_path("cut_prog"), std::vector<uint8_t>(exe.begin(), exe.begin() + exe.size() / 2));
  f = fopen(fx_path("cut_prog").c_str(), "rb");
  EXPECT_EQ(vfs_program_image_end(f), -1);
  fclose(f);
  EXPECT_EQ(vfs_mount(fx_path("cut_prog").c_str()), -1);
  std::vector<uint8_t> prog = exe;
  append(prog, overlay({{"main.oc", "(x,y) { return x*y; }\r"},
                        {"data\\elf_pic.png", std::string("\x89PNG fake", 9)},
                        {std::string(300, 'n'), "long"},
                        {"elf_after.txt", "after"}}));
  fx_write(fx_path("standalone"), prog);
  ASSERT_EQ(vfs_mount(fx_path("standalone").c_str()), 0);
  EXPECT_EQ(slurp("|main.oc"), "(x,y) { return x*y; }\r");
  EXPECT_EQ(slurp("DATA/ELF_PIC.PNG"), std::string("\x89PNG fake", 9));
  EXPECT_EQ(slurp("elf_after.txt"), "after");
  // a program made from a standalone program: only the first block is seen
  std::vector<uint8_t> twice = prog;
  append(twice, overlay({{"elf_second.txt", "second"}}));
  fx_write(fx_path("standalone2"), twice);
  EXPECT_EQ(vfs_mount(fx_path("standalone2").c_str()), 0);
  EXPECT_EQ(slurp("elf_second.txt"), "<none>");
}

TEST(Vfs, PeProgramWithAppendedBlock) {
  std::vector<uint8_t> pe(1024, 0);
  pe[0] = 'M', pe[1] = 'Z';
  pe[60] = 64;
  memcpy(&pe[64], "PE\0\0", 4);
  pe[64 + 6] = 2;  // two sections
  auto section = [&](int i, uint32_t size, uint32_t ptr) {
    uint8_t *s = &pe[64 + 248 + 40 * i];
    memcpy(s + 16, le32(size).data(), 4);
    memcpy(s + 20, le32(ptr).data(), 4);
  };
  section(0, 0x200, 0x200);  // ends at 0x400, the larger end
  section(1, 0x100, 0x200);
  std::vector<uint8_t> prog = pe;
  append(prog, overlay({{"main.oc", "pe script"}, {"pe_file.txt", "pe data"}}));
  fx_write(fx_path("prog.exe"), prog);
  ASSERT_EQ(vfs_mount(fx_path("prog.exe").c_str()), 0);
  EXPECT_EQ(slurp("pe_file.txt"), "pe data");
  fx_write(fx_path("noblock.exe"), pe);
  EXPECT_EQ(vfs_mount(fx_path("noblock.exe").c_str()), -1);
  std::vector<uint8_t> mz = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  fx_write(fx_path("mz_only.exe"), mz);
  EXPECT_EQ(vfs_mount(fx_path("mz_only.exe").c_str()), 0);  // no PE header: nothing added
}

TEST(Vfs, SearchFoldersNewestFirst) {
  ASSERT_TRUE(fx_sh("mkdir -p sfA sfB && printf A > sfA/sf_both.txt && printf B > sfB/sf_both.txt && "
                    "printf onlyA > sfA/sf_onlyA.txt && mkdir -p sfA/Deep && printf deep > sfA/Deep/Down.txt"));
  EXPECT_EQ(vfs_mount(fx_path("sfA").c_str()), -1);
  EXPECT_EQ(vfs_mount((fx_path("sfB") + "\\").c_str()), -1);
  EXPECT_EQ(slurp("sf_both.txt"), "B");
  EXPECT_EQ(slurp("sf_onlyA.txt"), "onlyA");
  EXPECT_EQ(slurp("DEEP\\down.TXT"), "deep");  // case and separators folded on disk
  EXPECT_EQ(slurp("|sf_onlyA.txt"), "<none>");  // '|' names are archive members only
  // a folder of 200 characters with a name of 110 is not tried there
  std::string longdir = fx_dir() + "/" + std::string(199 - fx_dir().size(), 'd');
  ASSERT_EQ(longdir.size(), 200u);
  std::string name(110, 'f');
  ASSERT_TRUE(fx_sh("mkdir -p " + longdir + " && printf long > " + longdir + "/" + name));
  EXPECT_EQ(vfs_mount(longdir.c_str()), -1);
  EXPECT_EQ(slurp(name.c_str()), "<none>");
  EXPECT_EQ(slurp((longdir + "/" + name).c_str()), "long");  // found on disk by its full path
}

TEST(Vfs, DiskNamesFoldCaseAndSeparators) {
  ASSERT_TRUE(fx_sh("mkdir -p Fold/Inner && printf folded > Fold/Inner/MixedCase.Txt"));
  EXPECT_EQ(slurp((fx_dir() + "\\fold\\INNER\\mixedcase.txt").c_str()), "folded");
  EXPECT_EQ(slurp((fx_dir() + "/Fold/Inner/MixedCase.Txt").c_str()), "folded");
  EXPECT_EQ(slurp((fx_dir() + "/Fold/Inner").c_str()), "<none>");  // a folder is no file
  EXPECT_EQ(slurp((fx_dir() + "/Fold/nothing.txt").c_str()), "<none>");
}

// A name that exists as it stands is that file, '\' and all: only where no
// such file is, '\' is a separator.
TEST(Vfs, ANameThatExistsAsItStandsIsThatFile) {
  ASSERT_TRUE(fx_sh("mkdir -p bs bs2 && printf folder > bs/b.oc && printf literal > 'bs\\b.oc' && "
                    "printf only > bs2/c.oc"));
  std::string literal = fx_dir() + "/bs\\b.oc";
  EXPECT_EQ(slurp(literal.c_str()), "literal");
  ASSERT_TRUE(vfs_open(literal.c_str()));
  EXPECT_EQ(std::string(vfs_open_disk_name()), literal);
  vfs_close();
  EXPECT_EQ(slurp((fx_dir() + "/bs2\\c.oc").c_str()), "only");
  ASSERT_TRUE(vfs_open((fx_dir() + "/bs2\\c.oc").c_str()));
  EXPECT_EQ(std::string(vfs_open_disk_name()), fx_dir() + "/bs2/c.oc");
  vfs_close();
}

// A name that opens nothing says why: the first place where it was there
// but could not be opened, or "found nowhere". A FIFO is refused without
// being opened (an open of one waits for a writer): should the open wait
// all the same, a writer comes after the bound and the test fails.
TEST(Vfs, AFailedOpenSaysWhyAndNeverWaitsOnAFifo) {
  ASSERT_TRUE(fx_sh("mkdir -p why && mkfifo why/fifo.oc && truncate -s 2147483648 why/big.oc && "
                    "truncate -s 2147483647 why/edge.oc && printf x > why/ok.oc"));
  const struct {
    const char *name;
    int error;
  } cases[] = {
      {"why/fifo.oc", VFS_NOT_A_FILE}, {"why", EISDIR},      {"why/big.oc", EFBIG},
      {"why/none.oc", ENOENT},         {"why/ok.oc/x", ENOTDIR}, {"why/ok.oc", 0},
      {"why/edge.oc", 0},  // 2 GiB - 1 bytes: the largest length the layer has
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fx_dir() + "/" + c.name;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      if (qp_wait_until(std::chrono::seconds(60), [&] { return done.load(); })) return;
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // releases an open that waits for a writer
      if (fd >= 0) close(fd);
    });
    bool opened = vfs_open(path.c_str()) != nullptr;
    done = true;
    writer.join();
    EXPECT_EQ(opened, c.error == 0);
    EXPECT_EQ(vfs_open_error(), c.error) << vfs_error_text(vfs_open_error());
    vfs_close();
  }
  EXPECT_STREQ(vfs_error_text(VFS_NOT_A_FILE), "Not a regular file");
  EXPECT_STREQ(vfs_error_text(EFBIG), "File too large");
  // /dev/null is no regular file either.
  EXPECT_EQ(vfs_open("/dev/null"), nullptr);
  EXPECT_EQ(vfs_open_error(), VFS_NOT_A_FILE);
}

TEST(Vfs, WildcardMatch) {
  struct {
    const char *name, *pattern;
    int want;
  } cases[] = {
      {"anything", "", 1},       {"abc", "*", 1},          {"", "*", 1},
      {"abc", "a?c", 1},         {"ac", "a?c", 0},         {"ABC.png", "*.PNG", 1},
      {"dir/x.png", "DIR\\*", 1}, {"a.b.c", "*.c", 1},     {"a.b.c", "*.b", 0},
      {"abc", "abcd", 0},        {"abcd", "abc", 0},       {"xaxbxc", "*a*b*c", 1},
      {"mississippi", "*sip*", 1}, {"mississippi", "m*i*s*z", 0}, {"ab", "a**b", 1},
  };
  for (auto &c : cases) EXPECT_EQ(vfs_wildcard_match(c.name, c.pattern), c.want) << c.name << " " << c.pattern;
  // many stars against a long name end at once
  std::string name(259, 'a'), pattern;
  for (int i = 0; i < 60; i++) pattern += "*a";
  pattern += "b";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vfs_wildcard_match(name.c_str(), pattern.c_str()), 0);
  // Backtracking would take years; the bound leaves a loaded machine room.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(Vfs, ListingOrder) {
  static int runs;
  const std::string t = run_tag(runs), L = "lst" + t, U = "LST" + t, SF = "lst_sf" + t;
  ASSERT_TRUE(fx_sh("mkdir -p " + L + "/sub " + SF + "/" + L + " && printf 1 > " + L + "/b.txt && printf 2 > " +
                    L + "/A.txt && printf 3 > " + L + "/.hidden && printf 4 > " + SF + "/" + L + "/x.txt"));
  ASSERT_TRUE(fx_python("import zipfile\n"
                        "with zipfile.ZipFile('" + L + "_1.zip', 'w') as z: z.writestr('" + L + "/m1', b'1')\n"
                        "with zipfile.ZipFile('" + L + "_2.zip', 'w') as z: z.writestr('" + U + "/M2', b'2')\n"));
  ASSERT_EQ(chdir(fx_dir().c_str()), 0);
  ASSERT_EQ(vfs_mount((L + "_1.zip").c_str()), 0);
  ASSERT_EQ(vfs_mount((L + "_2.zip").c_str()), 0);
  ASSERT_EQ(vfs_mount(SF.c_str()), -1);
  vfs_find_first((L + "/*").c_str());
  std::vector<std::string> seen;
  char out[1024];
  while (vfs_find_next(out, sizeof out)) seen.push_back(out);
  std::vector<std::string> want = {L + "/..\\", L + "/A.txt", L + "/b.txt", L + "/sub\\", "|" + U + "/M2", "|" + L + "/m1",
                                   SF + "\\" + L + "/..\\", SF + "\\" + L + "/x.txt"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(vfs_find_next(out, sizeof out), 0);
  // a match cut to the caller's buffer
  vfs_find_first((L + "/A*").c_str());
  ASSERT_EQ(vfs_find_next(out, (int)L.size() + 3), 1);
  EXPECT_EQ(std::string(out), L + "/A");
  // a pattern too long for the pattern buffer lists nothing
  vfs_find_first(std::string(300, '*').c_str());
  EXPECT_EQ(vfs_find_next(out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

static int open_fds() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

TEST(Vfs, OpeningReplacesTheOpenFile) {
  fx_write(fx_path("rep1.txt"), std::string("one"));
  fx_write(fx_path("rep2.txt"), std::string("two"));
  ASSERT_TRUE(vfs_open(fx_path("rep1.txt").c_str()));
  int before = open_fds();
  for (int i = 0; i < 50; i++) ASSERT_TRUE(vfs_open(fx_path(i & 1 ? "rep1.txt" : "rep2.txt").c_str()));
  EXPECT_EQ(open_fds(), before);  // no host handle left behind
  char b[8];
  EXPECT_EQ(vfs_read(b, 8), 3);
  EXPECT_EQ(std::string(b, 3), "one");
  EXPECT_EQ(vfs_open(fx_path("rep_missing.txt").c_str()), nullptr);
  EXPECT_EQ(vfs_length(), 0);
  EXPECT_EQ(open_fds(), before - 1);
}

TEST(Vfs, LongNamesFromCallers) {
  std::string huge(5000, 'a');
  EXPECT_EQ(vfs_open(huge.c_str()), nullptr);
  EXPECT_EQ(vfs_open(("|" + huge).c_str()), nullptr);
  EXPECT_EQ(vfs_mount(huge.c_str()), -1);  // becomes a search folder, and is never joined
  EXPECT_EQ(vfs_open("x"), nullptr);
}

// Hostile archives: counts and sizes beyond the file, corrupt members.
TEST(Vfs, HostileArchivesEndWithAnError) {
  auto t0 = std::chrono::steady_clock::now();
  // group archive with a huge count, and one whose member runs past the end
  std::vector<uint8_t> g = {'Q', 'o', 'r', 'b', 'P', 'l', 'i', 'n', 'k', 'e', 't', 'h'};
  append(g, le32(0x7FFFFFFF));
  g.resize(64, 0);
  fx_write(fx_path("huge.grp"), g);
  EXPECT_EQ(vfs_mount(fx_path("huge.grp").c_str()), 0);
  std::vector<uint8_t> g2(g.begin(), g.begin() + 12);
  append(g2, le32(2));
  const char n1[12] = "hg_ok", n2[12] = "hg_past";
  g2.insert(g2.end(), n1, n1 + 12), append(g2, le32(2));
  g2.insert(g2.end(), n2, n2 + 12), append(g2, le32(1000));
  append(g2, {'o', 'k', 'x'});
  fx_write(fx_path("past.grp"), g2);
  EXPECT_EQ(vfs_mount(fx_path("past.grp").c_str()), 0);
  EXPECT_EQ(slurp("hg_ok"), "ok");
  EXPECT_EQ(slurp("hg_past"), "<none>");
  // program blocks: a huge count, a size past the end
  std::vector<uint8_t> exe = test_read_bytes(QP_TEST_EXE), p = exe;
  append(p, le32(0xFFFFFFF0));
  append(p, {'a', 0, 1, 0, 0, 0});
  fx_write(fx_path("hugecount"), p);
  EXPECT_EQ(vfs_mount(fx_path("hugecount").c_str()), -1);
  p = exe;
  std::vector<uint8_t> o = overlay({{"ov_ok.txt", "fine"}, {"ov_past.txt", "xx"}});
  o[4 + 14 + 12 + 3] = 0x7F;  // the second size becomes 0x7F000002
  append(p, o);
  fx_write(fx_path("pastblock"), p);
  EXPECT_EQ(vfs_mount(fx_path("pastblock").c_str()), 0);
  EXPECT_EQ(slurp("ov_ok.txt"), "fine");
  EXPECT_EQ(slurp("ov_past.txt"), "<none>");
  // ZIPs: a count and offset past the end; members with a bad stream
  bit_writer w;
  for (int i = 0; i < 50000; i++) w.put(0, 1), w.put(1, 2), fixed_lit(w, 256);  // never final
  fx_write(fx_path("loop.raw"), w.done());
  bit_writer t;
  t.put(1, 1), t.put(1, 2), fixed_lit(t, 'a'), fixed_lit(t, 'b'), fixed_lit(t, 256);
  fx_write(fx_path("short.raw"), t.done());
  ASSERT_TRUE(fx_python(R"PY(
import zipfile, struct
def patch(name, member, raw, usize):
    # a member stored as given, then marked deflated with the stated size
    with zipfile.ZipFile(name, 'w') as z:
        z.writestr(member, raw, compress_type=zipfile.ZIP_STORED)
        z.writestr('h_' + name + '.ok', b'still fine', compress_type=zipfile.ZIP_DEFLATED)
    d = bytearray(open(name, 'rb').read())
    i = d.find(b'PK\x03\x04'); d[i+8:i+10] = struct.pack('<H', 8); d[i+22:i+26] = struct.pack('<I', usize)
    i = d.find(b'PK\x01\x02'); d[i+10:i+12] = struct.pack('<H', 8); d[i+24:i+28] = struct.pack('<I', usize)
    open(name, 'wb').write(bytes(d))
patch('loop.zip', 'h_loop', open('loop.raw', 'rb').read(), 5000000)
patch('short.zip', 'h_short', open('short.raw', 'rb').read(), 1000)
patch('noise.zip', 'h_noise', bytes((i * 97 + 13) & 255 for i in range(5000)), 100000)
with zipfile.ZipFile('bigcount.zip', 'w') as z:
    z.writestr('h_count', b'counted')
d = bytearray(open('bigcount.zip', 'rb').read())
d[-12:-10] = struct.pack('<H', 65535); d[-6:-2] = struct.pack('<I', 0x7FFFFF00)
open('bigcount.zip', 'wb').write(bytes(d))
# a compressed size past the file's end: in the local header it is not
# read, in the central directory the member cannot be opened; a stored
# member whose local sizes are 64 too large still reads as itself
for name, where, method, add in (('localsize', 18, zipfile.ZIP_DEFLATED, 0x10000000),
                                 ('localstored', 18, zipfile.ZIP_STORED, 64),
                                 ('bigsize', -1, zipfile.ZIP_DEFLATED, 0x10000000)):
    with zipfile.ZipFile(name + '.zip', 'w') as z:
        z.writestr('h_' + name, b'sized', compress_type=method)
        z.writestr('h_' + name + '.next', b'the next member')
    d = bytearray(open(name + '.zip', 'rb').read())
    at = [where, where + 4] if where >= 0 else [d.find(b'PK\x01\x02') + 20]
    for i in at:
        d[i:i+4] = struct.pack('<I', struct.unpack('<I', d[i:i+4])[0] + add)
    open(name + '.zip', 'wb').write(bytes(d))
)PY"));
  EXPECT_EQ(vfs_mount(fx_path("bigcount.zip").c_str()), 0);
  EXPECT_EQ(vfs_mount(fx_path("bigsize.zip").c_str()), 0);
  EXPECT_EQ(vfs_open("h_bigsize"), nullptr);  // compressed size past the file's end
  for (const char *m : {"localsize", "localstored"}) {
    ASSERT_EQ(vfs_mount(fx_path(std::string(m) + ".zip").c_str()), 0);
    EXPECT_EQ(slurp((std::string("h_") + m).c_str()), "sized");
  }
  for (const char *z : {"loop.zip", "short.zip", "noise.zip"}) {
    SCOPED_TRACE(z);
    ASSERT_EQ(vfs_mount(fx_path(z).c_str()), 0);
    std::string member = std::string("h_") + z;
    member.resize(member.size() - 4);
    ASSERT_TRUE(vfs_open(member.c_str()));
    std::vector<uint8_t> buf(vfs_length());
    EXPECT_EQ(vfs_read(buf.data(), (int)buf.size()), -1);
    EXPECT_EQ(vfs_seek(0, 1), 0);  // the position stays
    EXPECT_EQ(vfs_read(buf.data(), (int)buf.size()), -1);
    vfs_close();
    EXPECT_EQ(slurp((std::string("h_") + z + ".ok").c_str()), "still fine");
  }
  // the short stream's bytes before its end still read
  ASSERT_TRUE(vfs_open("h_short"));
  uint8_t two[2];
  EXPECT_EQ(vfs_read(two, 2), 2);
  EXPECT_EQ(two[0], 'a');
  EXPECT_EQ(two[1], 'b');
  EXPECT_EQ(vfs_read(two, 1), -1);
  vfs_close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}
