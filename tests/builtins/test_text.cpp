// Bitmap and vector text, printf's accepted and refused conversions, the
// escapes and the text capture.
#include <cstdio>

#include "tests/builtins/bi_fixture.h"
#include "tests/test_files.h"

// Prints text through the script's calls into a small frame and reads the cells back as
// characters, so most checks compare strings instead of pixels. The pen set by bi_moveto stays put
// while text_dx and text_dy in draw_pen advance with the output, and text_font holds the chosen
// font. Both are globals that outlive a test, so the setup rebuilds the frame and resets the
// drawing state before each one.
struct Text : Frame {
  void SetUp() override {
    Frame::SetUp();
    make_frame(256, 48, 260);  // room for a line of 32 cells
    // The reset sizes the script's view to the frame, so the frame has to be made first.
    builtins_new_file_reset();
    gate_counter::reset();
  }
};

TEST_F(Text, SetfontSearchesExactCellsAndSwitchesToBitmap) {
  text_font.style = 1;
  bi_setfont(8, 13);
  EXPECT_EQ(text_font.font_index, 5);
  EXPECT_EQ(text_font.style, -1);
  text_font.style = 0;
  // No font has a 5x5 cell: the index stays at 5 from the call before, yet the style still goes
  // back to -1, bitmap text.
  bi_setfont(5, 5);
  EXPECT_EQ(text_font.font_index, 5);
  EXPECT_EQ(text_font.style, -1);
  bi_setfont(8, 12);
  EXPECT_EQ(text_font.font_index, 4);
  // The third argument ends up as style 0 or 1: 7 gives 1 and -3 gives 0. Width and height keep
  // their fractions.
  bi_setfont3(10.5, 20.25, 7);
  EXPECT_EQ(text_font.style, 1);
  EXPECT_EQ(text_font.vector_w, 10.5);
  EXPECT_EQ(text_font.vector_h, 20.25);
  bi_setfont3(10, 20, -3);
  EXPECT_EQ(text_font.style, 0);
}

TEST_F(Text, PrintfFormatsFloatingPointConversions) {
  clear(0);
  bi_setcol(0x00FF00);
  bi_moveto(2, 3);
  // The result is the number of characters printed: five for the padded "  3.1", one for the bar
  // and three for "0.5".
  EXPECT_EQ(bi_printf("%5.1f|%g", 3.14159, 0.5), 9.0);
  EXPECT_EQ(read_text(2, 3, 9), "  3.1|0.5");
  EXPECT_EQ(draw_pen.text_dx, 72);  // nine cells
  EXPECT_EQ(bi_printf("%e"), bi_printf("%e"));  // missing arguments read nothing of ours
  EXPECT_TRUE(guards_intact());
}

TEST_F(Text, PrintfPrintsOnePercentForTwo) {
  clear(0);
  bi_moveto(0, 0);
  EXPECT_EQ(bi_printf("5%%"), 2.0);
  EXPECT_EQ(read_text(0, 0, 2), "5%");
}

TEST_F(Text, BackslashBDeletesThePreviousCharacter) {
  clear(0);
  bi_moveto(0, 0);
  // The doubled backslash hands printf a backslash and a b, which it decodes itself. The a is
  // taken back before c is printed, so one character counts, and read_text shows the empty second
  // cell as an underscore.
  EXPECT_EQ(bi_printf("a\\bc"), 1.0);
  EXPECT_EQ(read_text(0, 0, 2), "c_");
}

// Every conversion the C formatter would see passes the check; a backslash
// does not hide the conversion after it.
TEST_F(Text, FormatCheckRefusesEveryNonFloatConversion) {
  // Zero means accepted; otherwise the result is the first refused conversion character, so "%a%s"
  // gives 'a' and not 's'. In "%%d" the pair is used up as a percent sign and the d is plain text,
  // while in "%\d" the backslash itself stands where the conversion should be.
  struct { const char *format; int refused; } cases[] = {
      {"%f", 0}, {"%e %E %g %G", 0}, {"%-+ #012.3f", 0}, {"%%d", 0}, {"%5%", 0},
      {"%lf %Lg", 0}, {"%*.*f", 0}, {"%2$f", 0}, {"plain \\n text", 0},
      {"%d", 'd'}, {"%i", 'i'}, {"%c", 'c'}, {"%x", 'x'}, {"%X", 'X'}, {"%o", 'o'},
      {"%u", 'u'}, {"%s", 's'}, {"%S", 'S'}, {"%n", 'n'}, {"%p", 'p'}, {"%C", 'C'},
      {"%lln", 'n'}, {"%hhn", 'n'}, {"%1$s", 's'}, {"%5.2d", 'd'},
      {"\\%s", 's'}, {"\\%n", 'n'}, {"x\\\\%s", 's'}, {"%\\d %s", '\\'},
      {"%a%s", 'a'}, {"%m", 'm'}, {"%f%F", 'F'}, {"%f %s", 's'},
  };
  for (auto c : cases) EXPECT_EQ(printf_check_format(c.format), c.refused) << c.format;
}

TEST_F(Text, RefusedFormatPrintsTheMessageAndReturnsZero) {
  clear(0);
  bi_moveto(0, 12);
  draw_pen.text_dx = 8;
  // The refusal message is printed like ordinary text from the current offset: it starts at column
  // 8 and its 21 characters move text_dx to 8 + 168 = 176. The return value 0 keeps a refusal
  // apart from the -1 of a null format.
  EXPECT_EQ(bi_printf("value %d", 1.0), 0.0);
  EXPECT_EQ(read_text(8, 12, 21), "%d in printf disabled");
  EXPECT_EQ(draw_pen.text_dx, 8 + 21 * 8);
  clear(0);
  draw_pen.text_dx = 0;
  EXPECT_EQ(bi_printf("\\%n"), 0.0);
  EXPECT_EQ(read_text(0, 12, 21), "%n in printf disabled");
  EXPECT_EQ(bi_printf(nullptr), -1.0);
}

TEST_F(Text, LineEndsMoveTheTextOffsets) {
  clear(0);
  bi_moveto(1, 2);
  // Each escape counts as one character, so a, b, the line end, c, d and the CR make 6. The line
  // end moves down one 12-pixel row, from y 2 to y 14.
  EXPECT_EQ(bi_printf("ab\\ncd\\r"), 6.0);
  EXPECT_EQ(read_text(1, 2, 2), "ab");
  EXPECT_EQ(read_text(1, 14, 2), "cd");
  EXPECT_EQ(draw_pen.text_dx, 0);  // CR went back to column 0
  EXPECT_EQ(draw_pen.text_dy, 12);
  clear(0);
  // The offsets survive clear, so e lands in the first cell of the second line, where the CR left
  // them.
  bi_printf("e");
  EXPECT_EQ(read_text(1, 14, 2), "e_");
  EXPECT_EQ(draw_pen.text_dx, 8);
  bi_printf("\\tx");
  EXPECT_EQ(draw_pen.text_dx, 8 + 4 * 8);  // a tab counts three cells
  EXPECT_EQ(read_text(1 + 32, 14, 1), "x");
}

TEST_F(Text, PrintnumTwicePrintsOnConsecutiveLines) {
  clear(0);
  bi_moveto(3.4, 5.6);  // bitmap text takes the rounded pen
  bi_printnum(1.5);
  bi_printnum(-2);
  EXPECT_EQ(read_text(3, 6, 8), "1.500000");
  EXPECT_EQ(read_text(3, 18, 9), "-2.000000");
  EXPECT_EQ(draw_pen.text_dx, 0);
  EXPECT_EQ(draw_pen.text_dy, 24);
}

TEST_F(Text, PrintcharUsesThePenItself) {
  clear(0);
  bi_moveto(10, 10);
  draw_pen.text_dx = 40;
  // 65 + 256 is 321, which masks to 65, an A. It appears at x 10 and not at 50 because text_dx is
  // neither used nor changed here.
  bi_printchar(65 + 256);  // masked to 0..255
  EXPECT_EQ(read_text(10, 10, 1), "A");
  EXPECT_EQ(draw_pen.text_dx, 40);
}

TEST_F(Text, PrintDrawsIntoTheViewWindowAndClips) {
  clear(0);
  bi_setview(16, 12, 40, 30);
  // The pen is relative to the view, so A starts at frame x 16 - 4 = 12 and is cut by the left
  // edge at 16. B and C fill 20 to 35, and D, from 36 to 43, is cut by the right edge at 40.
  bi_moveto(-4, 0);
  bi_printf("ABCDEF");
  EXPECT_EQ(read_text(16 + 4, 12, 2), "BC");
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (x < 16 || x >= 40 || y < 12 || y >= 30) { EXPECT_EQ(at(x, y), 0u) << x << "," << y; }
  EXPECT_EQ(text_font.target_view, 0);
}

TEST_F(Text, BitmapPrinterTransparencyAndFrameTarget) {
  clear(0x11);
  // A colour of -1 leaves those pixels alone. With both at -1 nothing is drawn, but the characters
  // are still counted.
  EXPECT_EQ(bitmap_text_printf(4, 0, 0, -1, -1, "AB"), 2);
  EXPECT_EQ(count_colour(0x11), W * H);
  bitmap_text_printf(4, 0, 0, -1, 0x22, "A");  // only background pixels
  // The cell has 8 * 12 = 96 pixels and the A of the test sheet has 2 ink pixels, which leaves 94
  // for the background.
  EXPECT_EQ(count_colour(0x22), 8 * 12 - 2);
  bitmap_text_printf(4, 8, 0, 0x33, 0x44, "A");  // every pixel of the cell
  EXPECT_EQ(count_colour(0x44), 8 * 12 - 2);
  EXPECT_EQ(count_colour(0xFF000033u), 2);
  // The text starts 4 pixels left of the frame on its last row, so it must be clipped at the left
  // and at the bottom without touching the guards.
  bitmap_text_printf(4, -4, H - 1, 0x55, -1, "%s", "\xFF\xFF");
  EXPECT_TRUE(guards_intact());
}

TEST_F(Text, FprintfAndFputcWriteTheCapture) {
  std::string dir = getenv("QP_TEST_TMP") ? getenv("QP_TEST_TMP") : "/tmp";
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/capture_test.txt";
  snprintf(capture_state.name, sizeof capture_state.name, "%s", path.c_str());
  capture_state.state = 1;
  // bi_refresh does its work in mode 11, so without this the requested capture would not be
  // opened. The state goes from 1, requested, to 2, open, and back to 0 at the next refresh.
  builtin_host.func_mode = 11;
  builtin_host.frame_handover = [] {};
  bi_refresh(0);  // opens the requested capture
  ASSERT_EQ(capture_state.state, 2);
  bi_fprintf("x\\n");
  // A lone \n is written as CR LF, but one that already follows a \r gets no second CR, and a lone
  // \r stays as it is. The file shows all three cases.
  bi_fprintf("a\\rb\\r\\nc");
  bi_printf("not captured");
  bi_fputc(65 + 512);
  bi_refresh(0);  // closes it
  EXPECT_EQ(capture_state.state, 0);
  EXPECT_EQ(test_read_text(path.c_str()), "x\r\na\rb\r\ncA");
  bi_fputc(66);  // closed: nothing
  EXPECT_EQ(test_read_text(path.c_str()), "x\r\na\rb\r\ncA");
}

TEST_F(Text, VectorTextDrawsInsideItsCells) {
  for (int style = 0; style <= 1; style++) {
    clear(0);
    bi_setcol(0x77);
    bi_setfont3(17, 30, style);
    bi_moveto(4, 4);
    bi_printf("H");
    int n = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (at(x, y) == 0x77u) {
          n++;
          // The bounds let a stroke reach one row above the pen, to y 3, but no further out on the
          // other sides than the 17x30 cell.
          EXPECT_TRUE(x >= 4 && x < 4 + 17 && y >= 3 && y < 4 + 30) << x << "," << y;
        }
    EXPECT_GT(n, 20) << "style " << style;
    EXPECT_EQ(draw_pen.text_dx, 17);
  }
  // Filled glyphs cover more than their outlines' thin strokes would miss.
  clear(0);
  bi_setfont3(34, 60, 1);
  bi_moveto(-5, -5);
  bi_printf("W\\tW");
  EXPECT_TRUE(guards_intact());
}

TEST_F(Text, VectorLineClipsAndExcludesItsFarEnd) {
  clear(0);
  frame_desc f = {frame_target.base, frame_target.pitch, W, H};
  // From x 2 to x 6 the pixels 2, 3, 4 and 5 are set. By the same rule a line whose ends coincide,
  // as in the last case, draws nothing.
  vector_text_line(f, 2, 2, 6, 2, 9);
  EXPECT_EQ(count_colour(9), 4);
  EXPECT_EQ(at(6, 2), 0u);
  vector_text_line(f, -100, 10, 1000, 10, 10);
  EXPECT_EQ(count_colour(10), W);
  vector_text_line(f, -5, -5, -1, 100, 11);  // wholly left
  EXPECT_EQ(count_colour(11), 0);
  vector_text_line(f, 3, 3, 3, 3, 12);
  EXPECT_EQ(count_colour(12), 0);
  EXPECT_TRUE(guards_intact());
}

// A glyph column as a 24-bit BMP: cell w x h, glyph c's first row holds the
// low bits of c (white ink on black).
static std::vector<uint8_t> glyph_bmp(int cw, int ch) {
  // BMP rows are padded to a multiple of four bytes: a cell 6 pixels wide needs 18 and takes 20.
  int w = cw, h = 256 * ch, row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> f(54 + (size_t)row * h, 0);
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = (uint8_t)(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, (uint32_t)f.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  f[26] = 1;
  f[28] = 24;
  put32(34, (uint32_t)row * h);
  for (int c = 0; c < 256; c++)
    for (int b = 0; b < cw && b < 8; b++)
      if (c & (1 << b)) {
        // A positive BMP height means that rows are stored from the bottom up. For 8x12 cells,
        // character 65 starts at row 780 from the top, which is stored row 3072 - 1 - 780 = 2291.
        int y = c * ch, from_bottom = h - 1 - y;
        uint8_t *p = &f[54 + (size_t)from_bottom * row + b * 3];
        p[0] = p[1] = p[2] = 255;
      }
  return f;
}

TEST_F(Text, FontsAreDecodedFromTheirPictures) {
  std::vector<uint8_t> f4x6 = glyph_bmp(4, 6), f8x12 = glyph_bmp(8, 12), wrong = glyph_bmp(6, 6);
  static const uint8_t junk[20] = {1, 2, 3};
  font_picture pics[FONT_COUNT] = {};
  pics[0] = {f4x6.data(), (int)f4x6.size()};
  pics[1] = {wrong.data(), (int)wrong.size()};  // 6x8 font: too few rows
  pics[2] = {junk, (int)sizeof junk};
  pics[4] = {f8x12.data(), (int)f8x12.size()};
  // Only pictures 0 and 4 decode. A bad or absent picture leaves its own sheet null and does not
  // stop the ones after it.
  EXPECT_EQ(fonts_decode(pics, 0), 2);
  EXPECT_EQ(text_font.font_index, 0);
  EXPECT_NE(text_font.sheet[0].pixels, nullptr);
  EXPECT_EQ(text_font.sheet[1].pixels, nullptr);
  EXPECT_EQ(text_font.sheet[2].pixels, nullptr);
  EXPECT_EQ(text_font.sheet[3].pixels, nullptr);
  EXPECT_EQ(text_font.sheet[0].height, 256 * 6);
  bi_setfont(8, 12);
  clear(0);
  bi_moveto(0, 0);
  bi_printf("Hi");
  EXPECT_EQ(read_text(0, 0, 2), "Hi");
  // The 4x6 font draws the low four bits of each character.
  clear(0);
  bi_setcol(0xFFFFFF);
  // 0x05 is binary 101, so the ink is at x 0 and 2 with a gap at x 1.
  bitmap_text_printf(0, 0, 0, 0xFFFFFF, -1, "%c", 0x05);
  EXPECT_EQ(at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(at(1, 0), 0u);
  EXPECT_EQ(at(2, 0), 0xFFFFFFFFu);
  fonts_free();
  EXPECT_EQ(text_font.sheet[4].pixels, nullptr);
  // fonts_free dropped the sheet that the other tests print with, so it is put back into slot 4.
  font_set_sheet(4, font_sheet.data(), 8 * 4, 8, 256 * 12);
}
