// The map built-ins reached from compiled QUIX scripts: loads of every
// format, linking, properties, sprite slots, moves, collision and line of
// sight in generated maps.
#include "tests/map/map_test.h"

static const double PI = 3.14159265358979323846;

// There are two map states, 0 and 1. mapsetstate answers 0 for a switch that works, not the
// previous state's number, and -1 for state 2. glob[0] is read in state 0, glob[2] to glob[4] in
// state 1 and glob[7] in state 0 again, so both states must answer -1 before anything is loaded.
TEST_F(MapTest, StartUpStatesAreEmptyAndTheirSpriteSlotsFree) {
  run("glob[0]=mapgetsect(0,MAP_Z);glob[1]=mapsetstate(1);glob[2]=mapgetsect(0,MAP_Z);"
      "glob[3]=mapgetspri(0,MAP_SECT);glob[4]=mapgetspri(255,MAP_X);glob[5]=mapsetstate(2);"
      "glob[6]=mapsetstate(0);glob[7]=mapgetspri(0,MAP_SECT);");
  EXPECT_EQ(g(0), -1);
  EXPECT_EQ(g(1), 0);
  EXPECT_EQ(g(2), -1);
  EXPECT_EQ(g(3), -1);  // the second state's slots are free, not 256 sprites of sector 0
  EXPECT_EQ(g(4), -1);
  EXPECT_EQ(g(5), -1);
  EXPECT_EQ(g(6), 0);
  EXPECT_EQ(g(7), -1);
  // Its free list hands out 255, 254, ... like the first state's.
  map_current = &map_states[1];
  EXPECT_EQ(map_current->free_head, 255);
  // The free slots form a chain from 255 downwards. The loop stops at slot 1, whose next is 0, so
  // what ends the chain in slot 0 is not checked here.
  for (int i = 255; i > 0; i--) ASSERT_EQ(map_current->sprites[i].next, i - 1);
  // map_current is a global that was moved by hand for the check above, so it goes back to the
  // state the script had selected last.
  map_current = &map_states[0];
}

// The inserts take slots 255 and 254 while the room's own sprites sit at the low end. Deleting 254
// puts it at the head of the free chain, so the next insert gets 254 again and not 253.
TEST_F(MapTest, SpriteInsertHandsOutSlotsFromTheTopWithDefaults) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  run("glob[0]=mapinsspri(0,3,4,5);glob[1]=mapinsspri(0,6,6,6);"
      "mapgetspri(glob[0],MAP_RXYZ,glob[2],glob[3],glob[4]);"
      "mapgetspri(glob[0],MAP_FXYZ,glob[5],glob[6],glob[7]);"
      "glob[8]=mapgetspri(glob[0],MAP_FAT);glob[9]=mapgetspri(glob[0],MAP_TILE);"
      "mapgetspri(glob[0],MAP_RGB,glob[10],glob[11],glob[12]);"
      "glob[13]=mapgetspri(glob[0],MAP_FLAGS);glob[14]=mapgetspri(glob[0],MAP_SECT);"
      "mapgetspri(glob[0],MAP_SXYZ,glob[15],glob[16],glob[17],glob[18]);"
      "glob[19]=mapdelspri(glob[1]);glob[20]=mapinsspri(0,1,1,1);glob[21]=mapgetspri(glob[0],MAP_DZ);"
      "glob[22]=mapinsspri(7,1,1,1);");
  EXPECT_EQ(g(0), 255);
  EXPECT_EQ(g(1), 254);
  // A new sprite's three axes have length 0.5: right along +x, forward along -y and down along +z.
  // MAP_FAT reads that same 0.5.
  EXPECT_EQ(g(2), 0.5);
  EXPECT_EQ(g(3), 0);
  EXPECT_EQ(g(4), 0);
  EXPECT_EQ(g(5), 0);
  EXPECT_EQ(g(6), -0.5);
  EXPECT_EQ(g(7), 0);
  EXPECT_EQ(g(8), 0.5);
  EXPECT_EQ(g(9), -1);
  EXPECT_EQ(g(10), 1);
  EXPECT_EQ(g(11), 1);
  EXPECT_EQ(g(12), 1);
  EXPECT_EQ(g(13), 0);
  EXPECT_EQ(g(14), 0);
  // MAP_SXYZ fills four variables, the sector first and then the position, so 0 is the sector and
  // 3, 4, 5 the point given to mapinsspri.
  EXPECT_EQ(g(15), 0);
  EXPECT_EQ(g(16), 3);
  EXPECT_EQ(g(17), 4);
  EXPECT_EQ(g(18), 5);
  EXPECT_EQ(g(19), 0);
  EXPECT_EQ(g(20), 254);  // the deleted slot comes back first
  EXPECT_EQ(g(21), 0.5);
  EXPECT_EQ(g(22), -1);   // no sector 7
  // The room brings 2 sprites; two inserts, one delete and one more insert make 4. The refused
  // insert into sector 7 must not be counted.
  EXPECT_EQ(map_current->sprite_count, 4);
}

// A classic map: one 8 x 8 sector, a shaded wall with panning and a face
// sprite on the floor; no ART file beside it, so every tile is 2 x 2.
static classic_map classic_room(int angle) {
  classic_map m;
  // In this format 512 units of x or y make one map unit, but 8192 units of z do. 2048, 1024 and 4
  // * 8192 therefore load as 4, 2 and 4, and a wall of 4096 is 8 long.
  m.x = 2048, m.y = 1024, m.z = 4 * 8192, m.angle = angle, m.sector = 0;
  classic_sector s = classic_square(0, 0, 4096, 0, 0, 8 * 8192);
  s.ceil.shade = 8;  // 4096 - 8*128 = 3072
  // 0x20 is bit 5, set for the floor and left clear for the ceiling. The two surfaces take
  // different branches of the scale's sign, and both must end at 16.
  s.floor.stat = 0x20;
  s.walls[0].shade = 4;
  s.walls[0].upan = 4;
  s.walls[0].vpan = 64;
  s.walls[0].stat = 8;  // u repeat negated
  m.sectors.push_back(s);
  classic_sprite p;
  p.x = 1024, p.y = 1024, p.z = 8 * 8192, p.sector = 0;
  m.sprites.push_back(p);
  return m;
}

TEST_F(MapTest, ClassicMapGivesCountsPositionsAnglesColoursAndScales) {
  // File angles count 2048 to a turn: 256 is 256 * 2 * PI / 2048 = PI / 4. With eight arguments
  // mapload returns that heading; with seven it returns a quarter turn more. Both wrap at half a
  // turn, so 768 gives 3 * PI / 4, and then 5 * PI / 4 comes out as -3 * PI / 4.
  struct { int angle; double hang8, hang7; } cases[] = {
      {256, PI / 4, 3 * PI / 4}, {1536, -PI / 2, 0}, {768, 3 * PI / 4, -3 * PI / 4}};
  for (auto c : cases) {
    std::string p = put("room.map", classic_room(c.angle).bytes_of());
    run("glob[0]=mapload(\"" + p + "\",s,x,y,z,h,v,t);glob[1]=s;glob[2]=x;glob[3]=y;glob[4]=z;"
        "glob[5]=h;glob[6]=v;glob[7]=t;glob[8]=mapload(\"" + p + "\",s,x,y,z,h,v);glob[9]=h;"
        "glob[10]=MAPNUMSECTS;");
    EXPECT_EQ(g(0), 1);
    EXPECT_EQ(g(1), 0);
    EXPECT_EQ(g(2), 4);
    EXPECT_EQ(g(3), 2);
    EXPECT_EQ(g(4), 4);
    EXPECT_NEAR(g(5), c.hang8, 1e-6) << c.angle;
    EXPECT_NEAR(g(6), 0, 1e-9);
    EXPECT_EQ(g(7), 0);
    EXPECT_EQ(g(8), 1);
    EXPECT_NEAR(g(9), c.hang7, 1e-6) << c.angle;
    EXPECT_EQ(g(10), 1);
  }
  // These values come from the last map loaded in the loop. The maps differ in their start angle
  // alone, so the order of the cases does not matter here.
  run("glob[0]=mapgetsect(0,MAP_RED);glob[1]=mapgetsect(0,MAP_SCALEX);glob[2]=mapgetsect(0,MAP_SCALEY);"
      "glob[3]=mapgetsect(0,MAP_SCALEY+1);glob[4]=mapgetwall(0,0,MAP_RED);"
      "glob[5]=mapgetwall(0,0,MAP_SCALEX);glob[6]=mapgetwall(0,0,MAP_SCALEY);"
      "glob[7]=mapgetwall(0,0,MAP_PANX);glob[8]=mapgetwall(0,0,MAP_PANY);"
      "glob[9]=mapgetspri(0,MAP_Z);glob[10]=mapgetspri(0,MAP_FLAGS);glob[11]=mapgetsect(0,MAP_Z+1);"
      "glob[12]=mapgetwall(0,1,MAP_X);glob[13]=mapgetwall(0,0,MAP_N);glob[14]=mapgetwall(0,0,MAP_P);"
      "glob[15]=mapgetwall(0,0,MAP_OPPS);glob[16]=mapgetsect(0,MAP_TILE);glob[17]=mapgetsect(0,MAP_N);");
  EXPECT_EQ(g(0), 3072 / 4096.0);
  EXPECT_EQ(g(1), 16);    // 32 / 2
  EXPECT_EQ(g(2), 16);    // negated (bit 5 clear), and back (no shear, u x v < 0)
  EXPECT_EQ(g(3), 16);
  // The wall's shade of 4 takes 4 * 128 off the full 4096, which leaves 3584.
  EXPECT_EQ(g(4), 3584 / 4096.0);
  EXPECT_EQ(g(5), -4);    // -8 * 8 / (8 * 2)
  EXPECT_EQ(g(6), 16);    // 8 * 4 / 2
  EXPECT_EQ(g(7), 2);     // 4 / 2
  EXPECT_EQ(g(8), 0.25);  // 64 / 256
  // z grows downwards, so 8 - 1 / 32 lies just above the floor at 8.
  EXPECT_EQ(g(9), 8 - 1 / 32.0);  // a face sprite stands on its position
  EXPECT_EQ(g(10), 16);
  EXPECT_EQ(g(11), 8);
  // For a wall, MAP_N and MAP_P lead round its loop, and from wall 0 the previous one wraps to 3.
  // For a sector, MAP_N is the number of walls, hence the 4 for glob[17].
  EXPECT_EQ(g(12), 8);
  EXPECT_EQ(g(13), 1);
  EXPECT_EQ(g(14), 3);
  EXPECT_EQ(g(15), -1);
  EXPECT_EQ(g(16), 0);
  EXPECT_EQ(g(17), 4);
  // Tile 0 of the table is the map's own first ART tile.
  EXPECT_STREQ(tile_table.records[0].name, "tiles000.art|0");
  // Six loads have run by now, two for each angle, and the table must still hold a single record.
  EXPECT_EQ(tile_table.count, 1);
}

// The first square spans heights 0 to 8. Ranges that merely touch count as meeting, so 8..12 and
// -4..0 link, while 9..12 and -4..-1 leave a gap and stay solid.
TEST_F(MapTest, SquaresSharingASegmentLinkWhenTheirHeightsMeet) {
  struct { float c, f; int linked; } cases[] = {{2, 6, 1}, {8, 12, 1}, {9, 12, 0}, {-4, -1, 0}, {-4, 0, 1}};
  for (auto c : cases) {
    qvm_map m;
    m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
    m.sectors.push_back(q_rect(8, 0, 16, 8, c.c, c.f));
    std::string p = put("two.qvm", m.qvm2());
    ASSERT_EQ(load(p), 1);
    // Wall 1 of the first square and wall 3 of the second are the same segment at x 8, run in
    // opposite directions. A link must be recorded from both sides, each naming the other's sector
    // and wall. Wall 0 shares no segment and stays unlinked in all five cases.
    run("glob[0]=mapgetwall(0,1,MAP_OPPS);glob[1]=mapgetwall(0,1,MAP_OPPW);"
        "glob[2]=mapgetwall(1,3,MAP_OPPS);glob[3]=mapgetwall(1,3,MAP_OPPW);glob[4]=mapgetwall(0,0,MAP_OPPS);");
    if (c.linked) {
      EXPECT_EQ(g(0), 1) << c.c << " " << c.f;
      EXPECT_EQ(g(1), 3);
      EXPECT_EQ(g(2), 0);
      EXPECT_EQ(g(3), 1);
    } else {
      EXPECT_EQ(g(0), -1) << c.c << " " << c.f;
      EXPECT_EQ(g(2), -1);
    }
    EXPECT_EQ(g(4), -1);
  }
}

TEST_F(MapTest, GridMapMakesOneSectorPerRunOfEmptyCells) {
  grid_map gm;
  // The indices after the first are x, height and row. Empty heights 2 to 6 give a ceiling at 2
  // and a floor at 7, one past the last empty cell.
  for (int v = 2; v <= 6; v++) gm.cell[0][3][v][5] = -1;  // column x 3, row m 5
  for (int v = 4; v <= 6; v++) gm.cell[0][4][v][5] = -1;  // its neighbour along x
  // The file has 1024 units to a cell, and its y is the height. Its z is the row, counted the
  // other way: 5632 / 1024 = 5.5 loads as y 16 - 5.5 = 10.5. Row 5 covers 5 to 6 in the file and
  // so becomes y 10 to 11.
  gm.x = 3584, gm.y = 4096, gm.z = 5632;
  std::string p = put("grid.map", gm.bytes_of());
  run("glob[20]=mapload(\"" + p + "\",s,x,y,z,h,v,t);glob[0]=MAPNUMSECTS;glob[1]=s;glob[2]=x;glob[3]=y;glob[4]=z;glob[5]=h;glob[6]=v;"
      "glob[7]=mapgetsect(0,MAP_Z);glob[8]=mapgetsect(0,MAP_Z+1);glob[9]=mapgetwall(0,0,MAP_X);"
      "glob[10]=mapgetwall(0,0,MAP_Y);glob[11]=mapgetwall(0,2,MAP_Y);glob[12]=mapgetsect(0,MAP_RED);"
      "glob[13]=mapgetsect(0,MAP_RED+1);glob[14]=mapgetwall(0,1,MAP_RED);glob[15]=mapgetwall(0,3,MAP_RED);"
      "glob[16]=mapgetwall(0,0,MAP_SCALEX);glob[17]=mapgetwall(0,1,MAP_OPPS);"
      "glob[18]=mapgetsect(1,MAP_Z);glob[19]=mapgetwall(0,0,MAP_TILE);");
  EXPECT_EQ(g(20), 1);
  EXPECT_EQ(g(0), 2);
  EXPECT_EQ(g(1), 0);
  EXPECT_EQ(g(2), 3.5);
  EXPECT_EQ(g(3), 10.5);
  EXPECT_EQ(g(4), 4);
  EXPECT_NEAR(g(5), -PI / 2, 1e-6);
  EXPECT_NEAR(g(6), 0, 1e-9);
  EXPECT_EQ(g(7), 2);
  EXPECT_EQ(g(8), 7);
  EXPECT_EQ(g(9), 3);
  EXPECT_EQ(g(10), 10);
  EXPECT_EQ(g(11), 11);
  // Brightness depends on which way a face looks: ceiling and floor are 768 below and above 4096,
  // and the walls on the high and low x side 512 below and above it.
  EXPECT_EQ(g(12), 3328 / 4096.0);
  EXPECT_EQ(g(13), 4864 / 4096.0);
  EXPECT_EQ(g(14), 3584 / 4096.0);
  EXPECT_EQ(g(15), 4608 / 4096.0);
  EXPECT_EQ(g(16), 32);  // 64 / 2 of the one 2 x 2 tile size
  // The columns share the side at x 4, and their heights 2..7 and 4..7 overlap, so the two sectors
  // link as neighbours.
  EXPECT_EQ(g(17), 1);   // the neighbour column's sector
  EXPECT_EQ(g(18), 4);
  EXPECT_EQ(g(19), 0);   // no ART file: the file's tile 1 is no tile
}

TEST_F(MapTest, QvmFloatMapsLoad) {
  qvm_map m = box_room();
  // Colours are stored with 4096 for 1.0, so 2048 reads back as 0.5. Element 1 is red and element
  // 2, used further down, is green.
  m.sectors[0].ceil.colour[1] = 2048;
  m.sectors[0].walls[2].surf.uscale = 3;
  m.tiles = {"tex\\wall.png", "tex\\floor.png"};
  // Tile numbers in the file index its own list of names. The table may number them differently,
  // so the checks below compare the name found at the returned index and not the index itself.
  m.sectors[0].floor.tile = 1;
  m.sectors[0].walls[1].surf.tile = 0;
  m.sprites[0].flags |= 0x10000;  // a light
  std::string bp = put("box.qvm", m.qvm2());
  run("glob[20]=mapload(\"" + bp + "\",s,x,y,z,h,v,t);glob[0]=MAPNUMSECTS;glob[1]=mapgetsect(0,MAP_RED);glob[2]=mapgetwall(0,2,MAP_SCALEX);"
      "glob[3]=mapgetsect(0,MAP_TILE+1);glob[4]=mapgetwall(0,1,MAP_TILE);glob[5]=mapgetspri(0,MAP_LIGHT);"
      "glob[6]=x;glob[7]=y;glob[8]=z;glob[9]=s;");
  EXPECT_EQ(g(20), 1);
  EXPECT_EQ(g(0), 1);
  EXPECT_EQ(g(1), 0.5);
  EXPECT_EQ(g(2), 3);
  EXPECT_STREQ(tile_table.records[(int)g(3)].name, "tex\\floor.png");
  EXPECT_STREQ(tile_table.records[(int)g(4)].name, "tex\\wall.png");
  EXPECT_EQ(g(5), 1);
  EXPECT_EQ(map_current->light_count, 1);
  EXPECT_EQ(g(6), 8);
  EXPECT_EQ(g(7), 8);
  EXPECT_EQ(g(8), 4);
  EXPECT_EQ(g(9), 0);
  // QVM1 with the texture floats of its walls ignored (any other name).
  qvm_map q;
  q.sectors.push_back(q_rect(0, 0, 4, 4, -1, 3));
  q.sectors.push_back(q_rect(4, 0, 8, 4, -1, 3));
  // This scale of 9 must be dropped and read back as 1, while the colour set on the next line is
  // kept: 1024 / 4096 = 0.25.
  q.sectors[1].walls[0].surf.uscale = 9;
  q.sectors[1].floor.colour[2] = 1024;
  ASSERT_EQ(load(put("two.qv1", q.qvm1())), 1);
  run("glob[0]=MAPNUMSECTS;glob[1]=mapgetwall(1,0,MAP_SCALEX);glob[2]=mapgetsect(1,MAP_GREEN+1);"
      "glob[3]=mapgetwall(0,1,MAP_OPPS);glob[4]=mapgetsect(1,MAP_SCALEY);");
  EXPECT_EQ(g(0), 2);
  EXPECT_EQ(g(1), 1);
  EXPECT_EQ(g(2), 0.25);
  EXPECT_EQ(g(3), 1);
  EXPECT_EQ(g(4), 1);
}

TEST_F(MapTest, UnknownFilesAndArchives) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  bytes junk;
  junk.text("JUNKJUNKJUNK");
  EXPECT_EQ(load(put("junk.map", junk.b)), 0);
  bytes zip;
  zip.text("PK");
  // The bytes 3 and 4 after "PK" complete the signature of a zip entry. mapload answers 1 for such
  // a file although nothing but zeros follows, where the junk file gets 0.
  zip.u8(3), zip.u8(4);
  zip.zeros(40);
  EXPECT_EQ(load(put("maps.zip", zip.b)), 1);
  EXPECT_EQ(load(dir + "/missing.map"), 0);
  // A path whose folder does not exist, with a bare name that opens.
  EXPECT_EQ(chdir(dir.c_str()), 0);
  // The path as given cannot be opened, so the load falls back to its last part, box.qvm, in the
  // working directory. That is why the room was written to dir first and the test changes into it.
  EXPECT_EQ(load("/no/such/folder/box.qvm"), 1);
  run("glob[0]=MAPNUMSECTS;glob[1]=mapgetsect(0,MAP_Z+1);");
  EXPECT_EQ(g(0), 1);
  EXPECT_EQ(g(1), 8);
}

TEST_F(MapTest, PropertiesRoundTrip) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  struct prop { const char *set, *get; double want; };
  // The cases run in order on one loaded map, and later values build on earlier ones. The floor
  // stays at 9.5 for the slope case, which takes off 0.25 * 4 = 1 at x 4. The flags wanted for
  // MAP_INVISIBLE are bit 31 read as a signed number, light 7 (0x10000 + 6 * 0x20000), spot width
  // 0.5 as 512 from bit 20 up, and the low bit that was set before.
  const prop cases[] = {
      {"mapsetsect(0,MAP_RED,0.3)", "mapgetsect(0,MAP_RED)", 1229 / 4096.0},
      {"mapsetsect(0,MAP_BLUE+1,20)", "mapgetsect(0,MAP_BLUE+1)", 65535 / 4096.0},
      {"mapsetsect(0,MAP_GREEN,-1)", "mapgetsect(0,MAP_GREEN)", 0},
      {"mapsetsect(0,MAP_Z+1,9.5)", "mapgetsect(0,MAP_Z+1)", 9.5},
      {"mapsetsect(0,MAP_GRADX+1,0.25)", "mapgetsect(0,MAP_Z+1,a,b)", 9.5 - 1},
      {"mapsetsect(0,MAP_GRADY,0.5)", "mapgetsect(0,MAP_GRADY)", 0.5},
      {"mapsetsect(0,MAP_PANXY,1.5,2.5)", "mapgetsect(0,MAP_PANY)", 2.5},
      {"mapsetsect(0,MAP_SHEARXY+1,3,4)", "mapgetsect(0,MAP_SHEARY+1)", 4},
      {"mapsetsect(0,MAP_SCALEY,7)", "mapgetsect(0,MAP_SCALEY)", 7},
      {"mapsetsect(0,MAP_PARALLAX,2)", "mapgetsect(0,MAP_PARALLAX)", 2},
      {"mapsetsect(0,MAP_1WAY+1,5)", "mapgetsect(0,MAP_FLAGS+1)", 0x20},
      {"mapsetsect(0,MAP_TAG,42)", "mapgetsect(0,MAP_TAG)", 42},
      {"mapsetsect(0,MAP_TILE,5)", "mapgetsect(0,MAP_TILE)", 0},  // no tile 5: refused
      {"mapsetsect(0,MAP_TILE,-1)", "mapgetsect(0,MAP_TILE)", 0},
      {"mapsetsect(0,MAP_RGB,0.5,0.25,2)", "mapgetsect(0,MAP_BLUE)", 2},
      {"mapsetwall(0,1,MAP_X,17)", "mapgetwall(0,1,MAP_X)", 17},
      {"mapsetwall(0,1,MAP_XY,16,1)", "mapgetwall(0,1,MAP_Y)", 1},
      {"mapsetwall(0,2,MAP_SCALEXY,2,3)", "mapgetwall(0,2,MAP_SCALEY)", 3},
      {"mapsetwall(0,2,MAP_RGB,0.3,0,0)", "mapgetwall(0,2,MAP_RED)", 1229 / 4096.0},
      {"mapsetwall(0,2,MAP_BLOCK,1)", "mapgetwall(0,2,MAP_FLAGS)", 1},
      {"mapsetwall(0,2,MAP_RELALIGN,1)", "mapgetwall(0,2,MAP_RELALIGN)", 1},
      {"mapsetspri(0,MAP_HANG,1)", "mapgetspri(0,MAP_HANG)", 1},
      {"mapsetspri(0,MAP_HVTANG,0.5,0.25,0.125)", "mapgetspri(0,MAP_TILT)", 0.125},
      {"mapsetspri(0,MAP_LIGHT,3)", "mapgetspri(0,MAP_LIGHT)", 3},
      {"mapsetspri(0,MAP_LIGHT,9)", "mapgetspri(0,MAP_LIGHT)", 7},
      {"mapsetspri(0,MAP_SPOTWID,0.5)", "mapgetspri(0,MAP_SPOTWID)", 0.5},
      {"mapsetspri(0,MAP_INVISIBLE,1)", "mapgetspri(0,MAP_FLAGS)", (double)(int32_t)0x80000000 + 0x10000 + 6 * 0x20000 + 512 * 0x100000 + 1},
      {"mapsetspri(0,MAP_XYZ,2,3,4)", "mapgetspri(0,MAP_Y)", 3},
      {"mapsetspri(0,MAP_GREEN,0.3)", "mapgetspri(0,MAP_GREEN)", 1229 / 4096.0},
      {"mapsetspri(0,MAP_TAG,-7)", "mapgetspri(0,MAP_TAG)", -7},
      {"mapsetspri(0,MAP_FAT,2)", "mapgetspri(0,MAP_FAT)", 2},
  };
  for (const prop &c : cases) {
    // a and b are the point at which the slope case reads the floor. Colours are rounded to steps
    // of 1 / 4096 and held in 0 to 65535: 0.3 * 4096 = 1228.8 becomes 1229, 20 saturates and -1
    // becomes 0.
    run(std::string("a=4;b=0;glob[0]=") + c.set + ";glob[1]=" + c.get + ";");
    // Setters return 0 even when the value is clamped or refused: light 9 becomes 7, and tiles 5
    // and -1 leave the old tile in place.
    EXPECT_EQ(g(0), 0) << c.set;
    EXPECT_NEAR(g(1), c.want, 1e-6) << c.set << " / " << c.get;
  }
  // An angle set keeps the sprite's size; MAP_FAT makes it the new one.
  run("mapsetspri(1,MAP_HANG,0.7);mapgetspri(1,MAP_RXYZ,a,b,c);mapgetspri(1,MAP_DXYZ,d,e,f);"
      "mapgetspri(1,MAP_FXYZ,p,q,r);glob[0]=a*a+b*b+c*c+d*d+e*e+f*f+p*p+q*q+r*r;"
      "glob[1]=mapgetspri(1,MAP_HANG);mapsetspri(1,MAP_FAT,3);mapgetspri(1,MAP_DXYZ,d,e,f);"
      "glob[2]=d*d+e*e+f*f;");
  // Three axes of length 0.5 give 3 * 0.25 = 0.75, so the turn has neither stretched nor shrunk
  // them. After MAP_FAT is set to 3, the down axis alone gives 3 * 3 = 9.
  EXPECT_NEAR(g(0), 0.75, 1e-6);
  EXPECT_NEAR(g(1), 0.7, 1e-6);
  EXPECT_NEAR(g(2), 9, 1e-5);
  // The light list follows the light flag; a second light sprite is listed twice.
  run("mapsetlight(MAP_SPRI,1);mapsetlight(MAP_SPRI,1);mapsetlight(MAP_AMBIENT,5);mapsetlight(MAP_SHADOW,-1);");
  // Sprite 0 became a light in the cases above and counts once; sprite 1 was added twice.
  EXPECT_EQ(map_current->light_count, 3);
  EXPECT_EQ(map_ambient[1], 5.0f);
  EXPECT_EQ(map_shadows, 0);
  // The flag is cleared by hand so that the next call alone can be what raises it.
  map_changed = 0;
  run("mapsetlight(MAP_SHADOW,1);");
  EXPECT_EQ(map_changed, 1);  // shadows come back: they are rebuilt
  run("mapsetspri(0,MAP_LIGHT,0);glob[0]=mapdelspri(1);");
  // Setting sprite 0's light to 0 takes out its entry, and deleting sprite 1 must take out both of
  // its entries, or the list would still name a free slot.
  EXPECT_EQ(map_current->light_count, 0);
}

TEST_F(MapTest, InvalidIndicesGiveTheirTabledValues) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  struct bad { const char *call; double want; };
  // What a bad call returns depends on the kind of object. An index out of range gives -1, but
  // reading a property that does not apply gives 0 for sectors and walls and -1 for sprites.
  // Deleting a free slot in range gives 0, mapcanc answers 0 for a bad sprite, and copying a state
  // onto itself is refused.
  const bad cases[] = {
      {"mapgetsect(99,MAP_Z)", -1},        {"mapgetsect(-1,MAP_Z)", -1},
      {"mapgetsect(0,MAP_X)", 0},          {"mapgetsect(0,MAP_SECT)", 0},
      {"mapsetsect(0,MAP_N,3)", -1},       {"mapsetsect(0,MAP_HEADSPRI,3)", -1},
      {"mapsetsect(5,MAP_RED,1)", -1},     {"mapsetsect(0,MAP_RED,1,2)", -1},
      {"mapsetsect(0,MAP_PANX,1,2,3)", -1}, {"mapsetsectf(0,MAP_TILE,\"a.png\")", -1},
      {"mapgetwall(0,4,MAP_X)", -1},       {"mapgetwall(0,-1,MAP_X)", -1},
      {"mapgetwall(1,0,MAP_X)", -1},       {"mapgetwall(0,0,MAP_FAT)", 0},
      {"mapsetwall(0,0,MAP_FAT,1)", 0},    {"mapsetwall(0,9,MAP_X,1)", -1},
      {"mapsetwallf(0,0,MAP_TILE,\"a.png\")", -1}, {"mapsetwallf(0,7,MAP_FILE,\"a.png\")", -1},
      {"mapgetspri(-1,MAP_X)", -1},        {"mapgetspri(300,MAP_X)", -1},
      {"mapgetspri(200,MAP_X)", -1},       {"mapgetspri(0,MAP_HEADSPRI)", -1},
      {"mapgetspri(0,MAP_PANX)", -1},      {"mapsetspri(200,MAP_X,1)", -1},
      {"mapsetspri(-3,MAP_X,1)", -1},      {"mapsetsprif(-3,MAP_FILE,\"a.png\")", -1},
      {"mapdelspri(-1)", -1},              {"mapdelspri(9999)", -1},
      {"mapdelspri(200)", 0},              {"mapcopystate(1,1)", -1},
      {"mapcopystate(0,2)", -1},           {"mapsetstate(-1)", -1},
      {"mapsetlight(MAP_SPRI,200)", -1},   {"mapsetlight(MAP_SPRI,-2)", -1},
      {"mapcanc(0,1,1,1,-1)", 0},          {"mapcanc(0,1,1,1,77)", 0},
      {"mapinsspri(-1,1,1,1)", -1},        {"mapgetsect(0,MAP_HEADSPRI)", 1},
  };
  for (const bad &c : cases) {
    run(std::string("glob[0]=") + c.call + ";");
    EXPECT_EQ(g(0), c.want) << c.call;
  }
  // The room still has its two sprites, so none of the refused calls inserted or deleted one on
  // the way.
  EXPECT_EQ(map_current->sprite_count, 2);
}

TEST_F(MapTest, MovesInTheBoxRoom) {
  qvm_map m = box_room();
  m.sprites[1].right[0] = 0, m.sprites[1].right[1] = 0.5f;  // the picture faces along x
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  // A case holds the start, the step, the radius, the slide switch, the expected end, and then the
  // returned code and object.
  struct mv { double x, y, z, dx, dy, dz, r; int slide; double ex, ey, ez; double code, obj; };
  // These are mapcoll's return codes: wall, floor, ceiling, sprite and nothing hit. A sphere of
  // radius 1 ends with its centre one unit short of the surface, for example at z 7 over the floor
  // at 8, while a point ends on the surface itself.
  const double W = 6, F = 4, C = 2, S = 8, N = 0;
  const mv cases[] = {
      {8, 4, 4, 0, -10, 0, 1, 0, 8, 1, 4, W, 0},      // against the wall y = 0
      {8, 4, 4, 5, -10, 0, 1, 1, 13, 1, 4, W, 0},     // slides along it
      {8, 4, 4, 0, 0, 10, 1, 0, 8, 4, 7, F, -1},      // onto the floor
      {8, 4, 4, 0, 0, -10, 1, 0, 8, 4, 1, C, -2},     // into the ceiling
      {8, 4, 4, 1, 1, 1, 0, 0, 9, 5, 5, N, -1},       // a point, nothing in the way
      {8, 8, 4, 10, 0, 0, 1, 0, 10, 8, 4, S, 0},      // the blocking ball
      {8, 4, 4, 0, -10, 0, 0, 0, 8, 0, 4, W, 0},      // a point stops on the wall
      {8, 4, 4, 0, -10, 0, -1, 0, 8, 0, 4, W, 0},     // a negative radius is a point too
      {8, 4, 4, 1, 2, 0, 1, 1, 9, 6, 4, N, -1},       // free move
      {8, 8, 8, 1, 0, -2, 1, 1, 9, 8, 6, N, -1},      // centre on the floor: moves as a point
      {8, 8, 8, 1, 0, 2, 1, 1, 8, 8, 8, F, -1},       // on the floor, into it: stays
  };
  for (const mv &c : cases) {
    char buf[400];
    // mapcoll writes the new sector and position back into s, x, y and z, so they are set afresh
    // for each case.
    snprintf(buf, sizeof buf,
             "s=0;x=%g;y=%g;z=%g;glob[0]=mapcoll(s,x,y,z,%g,%g,%g,%g,%d,hs,ho);glob[1]=x;glob[2]=y;"
             "glob[3]=z;glob[4]=ho;glob[5]=s;glob[6]=hs;",
             c.x, c.y, c.z, c.dx, c.dy, c.dz, c.r, c.slide);
    run(buf);
    EXPECT_EQ(g(0), c.code) << buf;
    EXPECT_NEAR(g(1), c.ex, 1e-5) << buf;
    EXPECT_NEAR(g(2), c.ey, 1e-5) << buf;
    EXPECT_NEAR(g(3), c.ez, 1e-5) << buf;
    EXPECT_EQ(g(4), c.obj) << buf;
    EXPECT_EQ(g(5), 0) << buf;
    // Object -1 stands for the floor as well as for no hit. The hit sector tells them apart: it is
    // 0 after a contact in this room and -1 after a free move.
    EXPECT_EQ(g(6), c.code == N ? -1 : 0) << buf;
  }
  // A radius-0 move ends exactly at its target; mapmove reports the object code.
  run("s=0;x=3;y=3;z=3;glob[0]=mapmove(s,x,y,z,0.25,0.5,0.125,0,0,hs,ho);glob[1]=x;glob[2]=y;glob[3]=z;"
      "glob[4]=hs;glob[5]=ho;x=8;y=8;z=4;glob[6]=mapmove(s,x,y,z,10,0,0,1,0,hs,ho);glob[7]=ho;");
  EXPECT_EQ(g(0), 0);
  EXPECT_EQ(g(1), 3.25);
  EXPECT_EQ(g(2), 3.5);
  // The steps are binary fractions, so the sums are exact and can be compared without a tolerance.
  EXPECT_EQ(g(3), 3.125);
  EXPECT_EQ(g(4), -1);
  EXPECT_EQ(g(5), -1);
  EXPECT_EQ(g(6), 1);
  // mapmove returns just 1 for a contact, so the object code itself has to say what was hit: a
  // sprite is its index plus 0x40000000. mapcoll reports the same ball as plain 0 and puts the
  // kind in its return code.
  EXPECT_EQ(g(7), 0x40000000);
  // Slide 0 ends at the contact, the sphere held at its radius from the
  // wall (never inside it); the first contact is reported.
  run("s=0;x=8;y=4;z=4;mapmove(s,x,y,z,0,-10,0,1,0,hs,ho);glob[0]=y;");
  EXPECT_GE(g(0), 1.0);
  // The tolerance is one-sided on purpose: an end at 0.9999999999 would already be inside the wall
  // and must fail.
  EXPECT_LT(g(0), 1.0 + 1e-9);
  EXPECT_EQ(map_hit_count, 1);
  // Pressed into a corner: the crease slide ends at the third contact.
  run("s=0;x=4;y=4;z=4;glob[0]=mapmove(s,x,y,z,-10,-10,10,1,1,hs,ho);glob[1]=x;glob[2]=y;glob[3]=z;");
  EXPECT_EQ(g(0), 1);
  // The two walls and the floor are each 3 units from the sphere's surface along their axis, so
  // they are reached at the same fraction, 0.3, of the move. They still count as three contacts,
  // and the end lies one radius off each of them.
  EXPECT_EQ(map_hit_count, 3);
  EXPECT_NEAR(g(1), 1, 1e-5);
  EXPECT_NEAR(g(2), 1, 1e-5);
  EXPECT_NEAR(g(3), 7, 1e-5);
}

TEST_F(MapTest, LineOfSightToASprite) {
  qvm_map m = box_room();
  // The picture's right axis is turned along y, so it stands across rays that run along x. It
  // reaches 0.5 to either side, which is why a start 0.9 further along y sees past it.
  m.sprites[1].right[0] = 0, m.sprites[1].right[1] = 0.5f;
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  run("glob[0]=mapcanc(0,8,8,4,0);glob[1]=mapcanc(0,2,8,4,0);glob[2]=mapcanc(0,2,8,4,1);"
      "glob[3]=mapcanc(0,2,8.9,4,0);glob[4]=mapcanc(-1,8,8,4,0);glob[5]=mapgetspri(0,MAP_FLAGS);");
  EXPECT_EQ(g(0), 1);  // nothing between
  EXPECT_EQ(g(1), 0);  // the picture sprite at x 4 is in the way
  EXPECT_EQ(g(2), 1);  // the target itself does not block
  EXPECT_EQ(g(3), 1);  // past the picture's edge
  EXPECT_EQ(g(4), 1);  // no start sector: every sector searched
  // Sprite 0 was the target of several queries, and its field must be back at -1 so that nothing
  // carries over from one query into the next.
  EXPECT_EQ(map_current->sprites[0].ray_exclude, -1);
}

TEST_F(MapTest, DrawFindsTheCameraSector) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  EXPECT_EQ(run("return(mapdraw(8,8,4,0.5,0,0));"), 0);
  EXPECT_EQ(map_camera_sector, 0);
  EXPECT_EQ(script_camera.map_style, 1);
  // With six arguments mapdraw also sets the script camera, so a heading of 0.5 gives a forward x
  // of cos(0.5).
  EXPECT_NEAR(script_camera.forward.x, std::cos(0.5), 1e-12);
  EXPECT_EQ(map_current_view()->camera_sector, 0);
  // With one argument the camera is the one from setcam. The point lies outside the room, so no
  // sector is found, yet the draw still returns 0.
  EXPECT_EQ(run("setcam(40,40,40,0,0);return(mapdraw(0));"), 0);
  EXPECT_EQ(map_camera_sector, -1);
  EXPECT_EQ(script_camera.map_style, 0);
}
