// Pictures with alpha as users' tools write them (tests/pictures/fixtures,
// made by its make-fixtures.sh), through the workbench's own start-up with
// the default settings (no settings file): the script named on the command
// line draws the RGBA PCX of ImageMagick (four planes) and the grey-and-alpha
// TGA of Pillow pixel for pixel, each beside its alpha as grey, and the
// regions drawn are the writing tools' own readings of the files.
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

}  // namespace
