// An archive as a user mounts it, through the workbench's own start-up with
// the default settings (no settings file): the script named on the command
// line mounts fz.zip, as Info-ZIP's `zip -fz` wrote it (a zip64 end record,
// the end record's directory offset 0xFFFFFFFF; tests/vfs/fixtures, made by
// its make-fixtures.sh), and draws the 64 x 64 picture fz/quad.bmp of four
// coloured quadrants from it, four times enlarged.
#include "tests/app/first_use.h"

namespace {

TEST_F(FirstUse, AScriptDrawsAPictureFromAZip64Archive) {
  W = 800, H = 600;  // the default display
  std::string zip = test_read_text(std::string(old_cwd) + "/../vfs/fixtures/fz.zip");
  ASSERT_NE(zip, "<missing>");
  ASSERT_TRUE(qp_spit(dir + "/fz.zip", zip));
  ASSERT_TRUE(qp_spit(dir + "/quad.oc", crlf("()\n{\n"
                                              "  mountzip(\"fz.zip\");\n"
                                              "  cls(0);\n"
                                              "  for(y=0;y<256;y++)\n"
                                              "  for(x=0;x<256;x++)\n"
                                              "  {\n"
                                              "    setcol(pic(\"fz/quad.bmp\",x/4,y/4));\n"
                                              "    setpix(480+x,300+y);\n"
                                              "  }\n"
                                              "  refresh();\n"
                                              "}\n")));
  ASSERT_EQ(chdir(dir.c_str()), 0);
  start(nullptr, {"quad.oc"});
  until_drawn();
  read_presented();
  // Each quadrant whole in its colour (a pixel's margin where two meet), and
  // black around the picture.
  struct { int x0, y0, x1, y1; uint32_t colour; } regions[] = {
      {481, 301, 607, 427, 0xE02010}, {609, 301, 735, 427, 0x20C040},
      {481, 429, 607, 555, 0x3040E0}, {609, 429, 735, 555, 0xF0D020},
      {420, 250, 800, 298, 0},        {420, 558, 800, 600, 0},
      {420, 250, 478, 600, 0},        {738, 250, 800, 600, 0},
  };
  for (auto& r : regions) {
    int wrong = 0;
    for (int y = r.y0; y < r.y1; y++)
      for (int x = r.x0; x < r.x1; x++) wrong += px(x, y) != r.colour;
    EXPECT_EQ(wrong, 0) << std::hex << "0x" << r.colour << std::dec << " at " << r.x0 << "," << r.y0;
  }
}

}  // namespace
