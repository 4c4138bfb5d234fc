// Pictures with alpha as users' tools write them (tests/pictures/fixtures,
// made by its make-fixtures.sh), through the workbench's own start-up with
// the default settings (no settings file): the script named on the command
// line draws the RGBA PCX of ImageMagick (four planes) and the grey-and-alpha
// TGA of Pillow pixel for pixel, each beside its alpha as grey, and the
// regions drawn are the writing tools' own readings of the files. And a
// "()" program reading a many-coloured picture under each compiler: every
// pixel, and the wrap at its edges.
#include "tests/app/first_use.h"
#include "tests/pictures/pic_test_util.h"

namespace {

TEST_F(FirstUse, AScriptDrawsPicturesWithAlphaAsTheirToolsReadThem) {
  W = 800, H = 600;  // the default display
  const char* names[] = {"pcx_rgba_im", "tga_la_pil"};
  const char* files[] = {"pcx_rgba_im.pcx", "tga_la_pil.tga"};
  std::string fixtures = std::string(old_cwd) + "/../pictures/fixtures/";
  pt_image ref[2];
  for (int i = 0; i < 2; i++) {
    std::string bytes = test_read_text(fixtures + files[i]);
    ASSERT_NE(bytes, "<missing>") << files[i];
    ASSERT_TRUE(qp_spit(dir + "/" + files[i], bytes));
    ASSERT_TRUE(pt_read_pnm_raw(fixtures + names[i] + ".pam", ref[i])) << names[i];
  }
  // Picture i at (100, 100 + 20 i), its alpha at (120, 100 + 20 i).
  std::string script = "()\n{\n  cls(0);\n";
  for (int i = 0; i < 2; i++)
    script += "  for(y=0;y<" + std::to_string(ref[i].h) + ";y++)\n  for(x=0;x<" + std::to_string(ref[i].w) +
              ";x++)\n  {\n    r=0; g=0; b=0;\n    a=pic(\"" + files[i] + "\",x,y,r,g,b);\n" +
              "    setcol(pic(\"" + files[i] + "\",x,y));\n    setpix(100+x," + std::to_string(100 + 20 * i) +
              "+y);\n    setcol(a*65793);\n    setpix(120+x," + std::to_string(100 + 20 * i) + "+y);\n  }\n";
  script += "  refresh();\n}\n";
  ASSERT_TRUE(qp_spit(dir + "/alpha.oc", crlf(script)));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start(nullptr, {"alpha.oc"});
  until_drawn();
  read_presented();
  for (int i = 0; i < 2; i++) {
    int wrong = 0, y0 = 100 + 20 * i;
    for (int y = 0; y < ref[i].h; y++)
      for (int x = 0; x < ref[i].w; x++) {
        uint32_t want = ref[i].px[(size_t)y * ref[i].w + x];
        if (px(100 + x, y0 + y) != (want & 0xFFFFFF) && wrong++ < 4)
          ADD_FAILURE() << names[i] << " at " << x << "," << y << ": 0x" << std::hex << px(100 + x, y0 + y)
                        << ", the tool reads 0x" << (want & 0xFFFFFF);
        if (px(120 + x, y0 + y) != (want >> 24) * 0x010101u && wrong++ < 4)
          ADD_FAILURE() << names[i] << " alpha at " << x << "," << y << ": 0x" << std::hex
                        << px(120 + x, y0 + y) << ", the tool reads 0x" << (want >> 24);
      }
    EXPECT_EQ(wrong, 0) << names[i];
  }
  // Black around and between the pictures.
  int lit = 0;
  for (int y = 90; y < 150; y++)
    for (int x = 90; x < 150; x++) {
      bool inside = (x >= 100 && x < 113) || (x >= 120 && x < 133);
      inside = inside && ((y >= 100 && y < 107) || (y >= 120 && y < 127));
      lit += !inside && px(x, y) != 0;
    }
  EXPECT_EQ(lit, 0);
}

// ---- pictures under each compiler --------------------------------------------------------------

// A 37 x 23 picture in which every pixel has its own colour, never black.
uint32_t many_colours(int x, int y) { return (uint32_t)(x * 6) << 16 | (uint32_t)(y * 11) << 8 | ((x * y * 3 + 17) & 255); }

// The picture as a 24-bit BMP: rows bottom up, each padded to 4 bytes.
std::string many_colours_bmp(int w, int h) {
  int row = (w * 3 + 3) & ~3;
  std::string b = "BM";
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back((char)(v >> (8 * i)));
  };
  le(54 + row * h, 4), le(0, 4), le(54, 4), le(40, 4), le(w, 4), le(h, 4), le(1, 2), le(24, 2);
  for (int i = 0; i < 6; i++) le(0, 4);
  for (int y = h - 1; y >= 0; y--) {
    for (int x = 0; x < w; x++) le(many_colours(x, y), 3);
    for (int p = w * 3; p < row; p++) b.push_back(0);
  }
  return b;
}

// A "()" program named on the command line draws pic() of the picture into
// tiles, each tile reading it at every pixel moved by whole multiples of its
// size, -2 to 3 widths across and -1 to 2 heights down (odd multiples land
// exactly on the half-way cases of the wrap), once at whole coordinates and
// once a quarter pixel on. Every tile must be the picture itself, under
// each compiler with its own rounding.
struct FirstUsePictures : FirstUse, ::testing::WithParamInterface<CompilerCase> {};

TEST_P(FirstUsePictures, ReadsEveryPixelAndTheWrapEdges) {
  const int w = 37, h = 23, X0 = 360, Y0 = 250;
  ASSERT_TRUE(qp_spit(dir + "/p.bmp", many_colours_bmp(w, h)));
  std::string program =
      "()\r\n{\r\n  cls(0);\r\n"
      "  for(f=0;f<2;f++)\r\n  for(j=0;j<4;j++)\r\n  for(k=0;k<6;k++)\r\n"
      "  for(y=0;y<23;y++)\r\n  for(x=0;x<37;x++)\r\n  {\r\n"
      "    setcol(pic(\"p.bmp\",x+(k-2)*37+f*0.25,y+(j-1)*23+f*0.25));\r\n"
      "    setpix(360+k*40+x,250+f*110+j*26+y);\r\n  }\r\n  refresh();\r\n}\r\n";
  ASSERT_TRUE(qp_spit(dir + "/pic.oc", program));
  std::string script = dir + "/pic.oc";
  start(GetParam().ini, {script.c_str()});
  ASSERT_EQ(active_program.compiler, GetParam().compiler);
  ASSERT_EQ(func_mode, MODE_PROGRAM);
  until_drawn();
  read_presented();
  int wrong = 0;
  for (int f = 0; f < 2; f++)
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 6; k++)
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            uint32_t got = px(X0 + k * 40 + x, Y0 + f * 110 + j * 26 + y), want = many_colours(x, y);
            if (got != want && wrong++ < 8)
              ADD_FAILURE() << "pic(" << x + (k - 2) * w + f * 0.25 << "," << y + (j - 1) * h + f * 0.25
                            << ") = 0x" << std::hex << got << ", the picture has 0x" << want << " at (" << std::dec
                            << x << "," << y << ")";
          }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Compilers, FirstUsePictures,
                         ::testing::Values(CompilerCase{"zemscript", "", 1}, CompilerCase{"quix", "compiler=0\r\n", 0}),
                         [](const ::testing::TestParamInfo<CompilerCase>& i) { return std::string(i.param.name); });

}  // namespace
