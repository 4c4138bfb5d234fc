// The map engine below the built-ins: refused corrupt maps, the corrupt-wall
// prompt, state copies, tiles from ART files and palette.dat, the tile table
// shared by both states, and the geometry queries and edits.
#include "tests/map/map_test.h"
#include "platform/plat_test.h"

// ---- corrupt maps ------------------------------------------------------------------

TEST_F(MapTest, CorruptMapsAreRefusedAndTheLoadedMapStays) {
  // This valid one-sector map has to survive each refused load below. Its floor lies at z 8, which
  // the checks at the end read back.
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
  // Classic maps.
  classic_map c;
  c.sectors.push_back(classic_square(0, 0, 4096, 0, 0, 8192));
  std::vector<uint8_t> good = c.bytes_of();
  // Each cut keeps the start of a valid file, so the reader runs out of bytes at a different depth
  // each time. The last one lacks a single byte.
  for (size_t cut : {5, 21, 30, 61, 70, 100, (int)good.size() - 1})
    bad.push_back({"classic cut at " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.begin() + cut)});
  {
    classic_map m = c;
    // The square's own walls stay as they were and only the count in the file is changed. Each
    // variant is turned into bytes at once, so the same object can be changed again for the next
    // case.
    m.sectors[0].wall_count_override = -3;
    bad.push_back({"negative wall count", m.bytes_of()});
    m.sectors[0].wall_count_override = 1;
    bad.push_back({"one wall", m.bytes_of()});
    m.sectors[0].wall_count_override = 30000;
    bad.push_back({"wall count past the file", m.bytes_of()});
  }
  {
    classic_map m = c;
    // The second square puts walls 4 to 7 into the file. Link 5 is therefore a wall that exists,
    // and only a check against the sector's own range 0 to 3 can refuse it.
    m.sectors.push_back(classic_square(4096, 0, 4096, 4, 0, 8192));
    m.sectors[0].walls[3].point2 = 5;  // a wall of the other sector
    bad.push_back({"loop link into another sector", m.bytes_of()});
    m.sectors[0].walls[3].point2 = -20;
    bad.push_back({"negative loop link", m.bytes_of()});
  }
  {
    classic_map m = c;
    m.sprite_count_override = -2;
    bad.push_back({"negative sprite count", m.bytes_of()});
    m.sprite_count_override = 500;
    bad.push_back({"sprites past the file", m.bytes_of()});
  }
  // QVM2.
  qvm_map q = box_room();
  // One tile name gives the file a name record, which the length cases below tamper with.
  q.tiles = {"a.png"};
  std::vector<uint8_t> qg = q.qvm2();
  for (size_t cut : {8, 60, 100, 300, (int)qg.size() - 60, (int)qg.size() - 1})
    bad.push_back({"qvm2 cut at " + std::to_string(cut), std::vector<uint8_t>(qg.begin(), qg.begin() + cut)});
  {
    qvm_map m = q;
    m.sectors[0].wall_count_override = -1;
    bad.push_back({"qvm2 negative wall count", m.qvm2()});
    // 2^28 walls of 16 bytes or more come to at least 2^32 bytes, so a size computed in 32 bits
    // would wrap round and could look as if it fitted the file.
    m.sectors[0].wall_count_override = 1 << 28;
    bad.push_back({"qvm2 huge wall count", m.qvm2()});
  }
  {
    qvm_map m = q;
    // Links in this format are relative to the wall itself: wall 3 with -7 leads to wall -4, in
    // front of the sector's first wall.
    m.sectors[0].walls[3].next = -7;
    bad.push_back({"qvm2 bad loop link", m.qvm2()});
    // Starting again from the valid map keeps each file down to one fault, so a refusal can be
    // traced to the case that is named.
    m = q;
    m.sectors[0].walls[1].surface_count = 0;
    bad.push_back({"qvm2 no surface", m.qvm2()});
    m.sectors[0].walls[1].surface_count = 100000;
    bad.push_back({"qvm2 surfaces past the file", m.qvm2()});
    m = q;
    m.tile_len_override = 300;
    bad.push_back({"qvm2 tile name past its record", m.qvm2()});
    m.tiles = {std::string(250, 'n')};
    // With the length override back at -1, the record states the name's real length. It is refused
    // because a tile record has room for 239 characters at most, as the tile name test below
    // shows.
    m.tile_len_override = -1;
    bad.push_back({"qvm2 tile name of 250 characters", m.qvm2()});
  }
  {
    bytes b;
    b.text("QVM2");
    b.zeros(48);
    // The count ends the file, so nothing after it can cause the refusal. In this format 48 bytes
    // stand between the tag and the count, while in the QVM1 file below the count follows the tag
    // directly.
    b.i32(-5);
    bad.push_back({"qvm2 negative sector count", b.b});
    bytes b1;
    b1.text("QVM1");
    b1.i32(0x7FFFFFFF);
    bad.push_back({"qvm1 huge sector count", b1.b});
  }
  {
    qvm_map m;
    m.sectors.push_back(q_rect(0, 0, 4, 4, 0, 4));
    std::vector<uint8_t> v = m.qvm1();
    bad.push_back({"qvm1 cut", std::vector<uint8_t>(v.begin(), v.end() - 10)});
    // Wall 0 plus 9 is wall 9, past the end of a rectangle's four walls.
    m.sectors[0].walls[0].next = 9;
    bad.push_back({"qvm1 bad loop link", m.qvm1()});
  }
  {
    grid_map gm;
    std::vector<uint8_t> v = gm.bytes_of();
    bad.push_back({"grid cut", std::vector<uint8_t>(v.begin(), v.begin() + 1000)});
  }
  // All formats go through the same file name, so the name gives no hint of which one is being
  // read. A refusal returns 0 and must leave the box room loaded, which means nothing of the old
  // map may be given up before the new file has been accepted.
  for (auto &[what, data] : bad) {
    std::string p = put("bad.map", data);
    run("glob[0]=mapload(\"" + p + "\",s,x,y,z,h,v,t);glob[1]=MAPNUMSECTS;glob[2]=mapgetsect(0,MAP_Z+1);");
    EXPECT_EQ(g(0), 0) << what;
    EXPECT_EQ(map_current->sector_count, 1) << what;
    // The sector count alone would prove little, since many of the refused files describe one
    // sector as well. The floor height shows that it is still the box room's sector.
    EXPECT_EQ(g(2), 8) << what;
  }
}

TEST_F(MapTest, CorruptWallMarkAsksOnceAndNoRefuses) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  qvm_map m = box_room();
  m.sectors.push_back(q_rect(20, 0, 24, 4, 0, 8));
  // A relative link of 0 joins a wall to itself. One such wall in each of two sectors shows that
  // the question is asked once per load, not once per wall.
  m.sectors[0].walls[0].next = 0;  // marked corrupt (twice)
  m.sectors[1].walls[2].next = 0;
  std::string p = put("corrupt.qvm", m.qvm2());
  const int no[] = {PLAT_ID_NO};
  // The answers are queued before the load, because the prompt comes up while mapload is running.
  plat_message_box_script(no, 1);
  run("glob[0]=mapload(\"" + p + "\",s,x,y,z,h,v,t);glob[1]=MAPNUMSECTS;");
  EXPECT_EQ(g(0), -1);  // the refusal, not a load
  EXPECT_EQ(g(1), 0);
  ASSERT_EQ(plat_message_box_count(), 1);
  EXPECT_STREQ(plat_message_box_text(0), "Your map appears to be corrupt. Load anyway?");
  // Answering no differs from the silent refusals above: the result is -1 instead of 0, and the
  // box room is gone, leaving an empty map.
  EXPECT_EQ(map_current->sector_count, 0);
  EXPECT_EQ(map_current->sprite_count, 0);
  // In an empty map the free list starts at the highest slot, so the first sprite inserted gets
  // the last index, 255 in a state with 256 slots.
  EXPECT_EQ(map_current->free_head, map_current->sprite_capacity - 1);
  const int yes[] = {PLAT_ID_YES};
  plat_message_box_script(yes, 1);
  EXPECT_EQ(load(p), 1);
  // The count is 1 again, not 2: setting a new script starts the counting afresh.
  EXPECT_EQ(plat_message_box_count(), 1);
  EXPECT_EQ(map_current->sector_count, 2);
  // Clears the script so that no queued answer is left for a later test.
  plat_message_box_script(nullptr, 0);
}

// ---- states ----------------------------------------------------------------------------

TEST_F(MapTest, CopiedStatesOwnTheirWallsAndFurtherSurfaces) {
  qvm_map m;
  // Sector i spans x from 2i to 2i + 2, so wall 2 of sector 299, its far corner, starts at x =
  // 600. That value is checked in the copy below.
  for (int i = 0; i < 300; i++) m.sectors.push_back(q_rect((float)i * 2, 0, (float)i * 2 + 2, 2, 0, 4));
  q_surface extra;
  extra.tile = 0;
  extra.tag = 77;
  // The count includes the surface held in the wall itself, so 3 surfaces mean 2 further ones.
  m.sectors[5].walls[1].surface_count = 3;
  m.sectors[5].walls[1].further = {extra, extra};
  m.sectors[5].walls[1].further[1].tag = 78;
  ASSERT_EQ(load(put("many.qvm", m.qvm2())), 1);
  EXPECT_EQ(run("return(mapcopystate(1,0));"), 0);
  map_state &a = map_states[0], &b = map_states[1];
  ASSERT_EQ(b.sector_count, 300);
  // Each sector's walls must be a separate allocation. With a shared pointer, the load into the
  // first state further down would free walls the second state still uses.
  for (int i = 0; i < 300; i++) ASSERT_NE(a.sectors[i].walls, b.sectors[i].walls);
  EXPECT_EQ(b.sectors[299].walls[2].x, 600.0f);
  map_wall &wa = a.sectors[5].walls[1], &wb = b.sectors[5].walls[1];
  ASSERT_NE(wb.further, nullptr);
  EXPECT_NE(wa.further, wb.further);
  EXPECT_EQ(wb.further[1].tag, 78);
  // Loading into the first state frees its walls; the copy keeps its own.
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  EXPECT_EQ(b.sectors[5].walls[1].further[0].tag, 77);
  // Sector 299 now exists in the second state only, so the 4 walls prove that the built-ins read
  // the state chosen by mapsetstate.
  EXPECT_EQ(run("mapsetstate(1);return(mapgetsect(299,MAP_N));"), 4);
  // And back: the second state copied into the first.
  EXPECT_EQ(run("return(mapcopystate(0,1));"), 0);
  EXPECT_EQ(a.sector_count, 300);
  EXPECT_EQ(a.sectors[5].walls[1].further[1].tag, 78);
  EXPECT_NE(a.sectors[5].walls[1].further, b.sectors[5].walls[1].further);
  // The copied map has no sprites, and the box room's sprites that were in this state must not
  // outlive the copy.
  EXPECT_EQ(a.sprite_count, 0);
  // State 1 is still selected, so state 0 is chosen again first. Slot 255 shows that the free list
  // is whole after the copy. The point x = 7 lies in sector 3, which spans 6 to 8.
  EXPECT_EQ(run("mapsetstate(0);return(mapinsspri(3,7,1,1));"), 255);
}

// ---- tiles -------------------------------------------------------------------------------

struct Tiles : MapTest {
  void art_set() {
    // File 000 holds tiles 0..9, file 001 tiles 10..19 (tile 12 is 20 x 10).
    std::vector<art_tile> t0, t1;
    for (int i = 0; i < 10; i++) t0.push_back({4, 2, (uint8_t)i});
    // The third value is the palette index a tile's fill starts from. Tile 12 is entry 2 here and
    // starts from 3, the same as tile 3 in the first file.
    for (int i = 0; i < 10; i++) t1.push_back({i == 2 ? 20 : 8, i == 2 ? 10 : 8, (uint8_t)(i + 1)});
    put("TILES000.ART", art_file(0, t0));
    put("TILES001.ART", art_file(10, t1));
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
      pal[i * 3] = (uint8_t)(i & 63);
      pal[i * 3 + 1] = (uint8_t)(0x40 | (i & 63));  // bytes above 63: only six bits count
      pal[i * 3 + 2] = 0xFF;
    }
    put("palette.dat", pal);
  }
  // The colour expected for palette entry i: each six-bit component times 4, so 63 becomes 252 and
  // not 255. Entry 3 gives 0x0C0CFC. Blue is 252 throughout, so no colour made here is 0, which
  // the fallback check in the next test relies on.
  uint32_t pal(int i) { return (uint32_t)((i & 63) * 4) << 16 | (uint32_t)((i & 63) * 4) << 8 | 252; }
};

TEST_F(Tiles, ClassicMapTakesItsTilesAndSizesFromTheArtFiles) {
  art_set();
  classic_map c;
  classic_sector s = classic_square(0, 0, 4096, 0, 0, 8192);
  s.floor.tile = 12;
  s.walls[1].tile = 3;
  s.walls[2].tile = 400;  // beyond the tables: tile 0
  c.sectors.push_back(s);
  ASSERT_EQ(load(put("room.map", c.bytes_of())), 1);
  run("glob[0]=mapgetsect(0,MAP_TILE+1);glob[1]=mapgetsect(0,MAP_SCALEX+1);glob[2]=mapgetsect(0,MAP_SCALEY+1);"
      "glob[3]=mapgetwall(0,1,MAP_TILE);glob[4]=mapgetwall(0,2,MAP_TILE);glob[5]=mapgetwall(0,1,MAP_SCALEY);");
  EXPECT_EQ(g(0), 12);
  // The scales come from the tile's size in the ART file, 20 x 10, giving 1.6 and 3.2. The
  // resampled size of 32 x 16 would give 1 and 2 instead.
  EXPECT_NEAR(g(1), 32 / 20.0, 1e-6);
  EXPECT_NEAR(g(2), 32 / 10.0, 1e-6);  // negated, and back (u x v < 0 without shear)
  EXPECT_EQ(g(3), 3);
  EXPECT_EQ(g(4), 0);
  EXPECT_EQ(g(5), 8 * 4 / 2.0);
  // The table runs from tile 0 to the highest valid number the map uses, 12, including the unused
  // ones between, so a record's index is its ART number. Tile 400 does not stretch it, nor do
  // tiles 13 to 19 of the second file.
  ASSERT_EQ(tile_table.count, 13);
  // The number after the bar counts across all files, so it is 12 and not the tile's position 2
  // inside file 001. The name is in lower case although the file was written in upper case, so
  // opening it has to cope with the difference.
  EXPECT_STREQ(tile_table.records[12].name, "tiles001.art|12");
  EXPECT_STREQ(tile_table.records[3].name, "tiles000.art|3");
  EXPECT_EQ(std::string(map_folder), dir + "/");

  // Tile 12 of the map: 20 x 10 becomes 32 x 16, resampled, with its guard row.
  tile_record &t = tile_table.records[12];
  tile_load(&t);
  ASSERT_NE(t.pixels, nullptr);
  // Both sides go up to the next power of two, 20 to 32 and 10 to 16. The pitch is in bytes: 32
  // pixels of 4 bytes are 128.
  EXPECT_EQ(t.width, 32);
  EXPECT_EQ(t.height, 16);
  EXPECT_EQ(t.pitch, 128);
  EXPECT_EQ(t.pixels[0], pal(3));   // column 0, row 0 of a tile filled from 3
  // Row 16, one past the last, repeats row 0, so a read one row below the picture gets the top row
  // again.
  EXPECT_EQ(t.pixels[16 * 32], t.pixels[0]);
  EXPECT_EQ(t.pixels[16 * 32 + 31], t.pixels[31]);
  // A 4 x 2 tile is not resampled: texel (row k, column j) is palette[fill + 16 j + k].
  tile_record &t3 = tile_table.records[3];
  tile_load(&t3);
  EXPECT_EQ(t3.width, 4);
  // Column 2, row 1 is palette entry 3 + 32 + 1 = 36. The fill steps by 16 per column and by 1 per
  // row, so swapping rows and columns while loading would give another colour.
  EXPECT_EQ(t3.pixels[1 * 4 + 2], pal(3 + 2 * 16 + 1));
  // Entry 255 does not take its colour from palette.dat, which would be 0xFCFCFC here.
  EXPECT_EQ(tile_palette[255], 0xFF000000u);
}

TEST_F(Tiles, ArtNamesMoveOnToLaterFilesAndBadOnesFallBack) {
  art_set();
  ASSERT_EQ(chdir(dir.c_str()), 0);  // bare names open here
  // Huge sizes from the file, a one-tile file for a 5-character name, a version 2 file.
  put("HUGE.ART", art_file(0, {{30000, 30000, 1, false}}));  // sizes only
  put("A.ART", art_file(0, {{2, 2, 1}}));
  put("V2.ART", art_file(0, {{2, 2, 1}}, 2));
  struct c { std::string name; int w, h; bool fallback; };
  // The first name points at file 000, which holds tiles 0 to 9 only. The loader moves on to file
  // 001, whose range 10 to 19 covers tile 12.
  const c cases[] = {
      {dir + "/tiles000.art|12", 32, 16, false},  // moves on to file 001
      {dir + "/tiles000.art|5", 4, 2, false},
      {dir + "/tiles000.art|300", 64, 64, true},  // no file covers it
      {dir + "/HUGE.ART|0", 64, 64, true},
      {dir + "/V2.ART|0", 64, 64, true},
      {"A.ART|3", 64, 64, true},                  // shorter than the part it edits
      {".ART|3", 64, 64, true},
      {dir + "/missing.png", 64, 64, true},
  };
  for (const c &k : cases) {
    // Adding a name succeeds even if nothing can be read under it. The failure shows only in
    // tile_load, which then supplies a 64 x 64 picture.
    int i = tile_find_or_add(k.name.c_str());
    ASSERT_GE(i, 0) << k.name;
    tile_load(&tile_table.records[i]);
    EXPECT_EQ(tile_table.records[i].width, k.w) << k.name;
    EXPECT_EQ(tile_table.records[i].height, k.h) << k.name;
    // The substitute picture starts with a 0 pixel, while the ART tiles loaded here have 252 in
    // their blue byte, so a first pixel of 0 tells the two apart.
    EXPECT_EQ(tile_table.records[i].pixels[0] == 0, k.fallback) << k.name;
  }
  // Names that do not fit a record are refused.
  EXPECT_EQ(tile_find_or_add(std::string(239, 'x').c_str()) >= 0, true);
  // 239 characters and the terminating zero take 240 bytes, so 240 characters are the first length
  // refused.
  EXPECT_EQ(tile_find_or_add(std::string(240, 'x').c_str()), -1);
  EXPECT_EQ(tile_find_or_add(std::string(1000, 'x').c_str()), -1);
}

TEST_F(Tiles, NamingSurfacesAndSprites) {
  ASSERT_EQ(load(put("box.qvm", box_room().qvm2())), 1);
  std::string longname(300, 'q');
  // The multipliers are set to 0.5 beforehand so that their reset by naming the wall can be seen.
  // In the same way, sprite 1's forward axis is zeroed, so it must be rebuilt when the model is
  // named.
  run("mapsetwall(0,1,MAP_RGB,0.5,0.5,0.5);glob[0]=mapsetwallf(0,1,MAP_FILE,\"tex/brick.png\");"
      "glob[1]=mapgetwall(0,1,MAP_RED);glob[2]=mapgetwall(0,1,MAP_TILE);"
      "glob[3]=mapsetsectf(0,MAP_FILE+1,\"TEX/BRICK.png\");glob[4]=mapgetsect(0,MAP_TILE+1);"
      "mapsetspri(1,MAP_FXYZ,0,0,0);glob[5]=mapsetsprif(1,MAP_FILE,\"ball.qrt\");"
      "glob[6]=mapgetspri(1,MAP_FAT);mapgetspri(1,MAP_FXYZ,a,b,c);glob[7]=a;glob[8]=b;glob[9]=c;"
      "glob[10]=mapsetsprif(0,MAP_FILE,\"pic.png\");glob[11]=mapgetspri(0,MAP_FAT);"
      "glob[12]=mapsetsectf(0,MAP_FILE,\"" + longname + "\");glob[13]=mapgetsect(0,MAP_TILE);"
      "glob[14]=mapsetsectf(0,MAP_FILE,\"tex/brick.png\");glob[15]=mapgetsect(0,MAP_TILE);");
  EXPECT_EQ(g(0), 0);
  EXPECT_EQ(g(1), 1);  // the multipliers go back to white
  EXPECT_STREQ(tile_table.records[(int)g(2)].name, "tex/brick.png");
  EXPECT_EQ(g(3), 0);
  EXPECT_NE(g(4), g(2));  // another case, another hash: another tile
  EXPECT_EQ(g(5), 0);
  // right (0.5,0,0) x down (0,0,0.5) = (0,-0.25,0); radius from the three axes.
  EXPECT_NEAR(g(6), std::sqrt((0.25 + 0.25 + 0.0625) / 3), 1e-6);
  EXPECT_EQ(g(7), 0);
  EXPECT_EQ(g(8), -0.25);
  EXPECT_EQ(g(9), 0);
  EXPECT_EQ(g(10), 0);
  // A sprite given a picture has radius 0, unlike the one given a voxel model above.
  EXPECT_EQ(g(11), 0);
  EXPECT_EQ(g(12), -1);
  EXPECT_EQ(g(13), 0);
  EXPECT_EQ(g(14), 0);
  // The ceiling gets the number the wall already has: a name that is in the table is found again,
  // not added twice.
  EXPECT_EQ(g(15), g(2));
}

TEST_F(Tiles, BothStatesKeepValidTilesWhenOneLoadRebuildsTheTable) {
  qvm_map m = box_room();
  m.tiles = {"a.png", "b.png", "c.png"};
  // Ceiling, wall and sprite each use a different tile, so a renumbering that forgets one kind of
  // user is noticed.
  m.sectors[0].ceil.tile = 2;
  m.sectors[0].walls[0].surf.tile = 1;
  m.sprites[1].tile = 0;
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  ASSERT_EQ(run("return(mapcopystate(1,0));"), 0);
  // A classic load rebuilds the table from its ART tiles.
  classic_map c;
  c.sectors.push_back(classic_square(0, 0, 4096, 0, 0, 8192));
  ASSERT_EQ(load(put("room.map", c.bytes_of())), 1);
  EXPECT_STREQ(tile_table.records[0].name, "tiles000.art|0");
  // The second state used numbers 0 to 2, and record 0 now holds another name. Its numbers must
  // have been moved along with the old names, although the load went into the first state.
  map_state &b = map_states[1];
  EXPECT_STREQ(tile_table.records[b.sectors[0].ceiling.tile].name, "c.png");
  EXPECT_STREQ(tile_table.records[b.sectors[0].walls[0].surface.tile].name, "b.png");
  int pic = -1;
  for (int i = 0; i < b.sprite_capacity; i++)
    if (b.sprites[i].sector >= 0 && b.sprites[i].tile >= 0) pic = b.sprites[i].tile;
  ASSERT_GE(pic, 0);
  EXPECT_STREQ(tile_table.records[pic].name, "a.png");
  // QVM2 loads compact the table: both states' numbers follow the packing.
  ASSERT_EQ(run("return(mapcopystate(1,0));"), 0);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  for (map_state *st : {&map_states[0], &map_states[1]})
    for (int s = 0; s < st->sector_count; s++) {
      ASSERT_LT(st->sectors[s].ceiling.tile, tile_table.count);
      ASSERT_LT(st->sectors[s].floor.tile, tile_table.count);
    }
  EXPECT_STREQ(tile_table.records[map_states[0].sectors[0].ceiling.tile].name, "c.png");
  EXPECT_STREQ(tile_table.records[map_states[1].sectors[0].ceiling.tile].name, "tiles000.art|0");
  int names_c = 0;
  for (int i = 0; i < tile_table.count; i++) names_c += strcmp(tile_table.records[i].name, "c.png") == 0;
  // Three loads each bring in c.png, so without merging there would be at least three records of
  // that name.
  EXPECT_LE(names_c, 2);  // merged by the compaction after each load
}

// ---- geometry ----------------------------------------------------------------------------

TEST_F(MapTest, Fill32WritesExactlyItsCount) {
  uint32_t buf[12];
  // The count is in bytes: 36 fills 9 of the 12 words and leaves 3 to show an overrun. The sizes
  // 4, 12, 20 and 36 are not multiples of 8, so a fill working in larger blocks has to handle a
  // remainder.
  for (int n : {4, 8, 12, 20, 36}) {
    for (uint32_t &v : buf) v = 0xDEADBEEF;
    fill32(buf, 0x11223344u, n);
    for (int i = 0; i < 12; i++) EXPECT_EQ(buf[i], i < n / 4 ? 0x11223344u : 0xDEADBEEFu) << n << " " << i;
  }
}

TEST_F(MapTest, WallsAtSegmentEndsOnALinkCycleThatNeverReturns) {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  m.sectors.push_back(q_rect(8, 0, 16, 8, 0, 8));
  m.sectors.push_back(q_rect(8, 0, 16, 8, 0, 8));
  ASSERT_EQ(load(put("three.qvm", m.qvm2())), 1);
  map_sector *s = map_current->sectors;
  // Sector 0 leads into the cycle but no link leads back to it. A walk that stops only on
  // returning to its starting wall would never end.
  s[0].walls[1].next_sector = 1, s[0].walls[1].next_wall = 3;
  s[1].walls[3].next_sector = 2, s[1].walls[3].next_wall = 3;
  s[2].walls[3].next_sector = 1, s[2].walls[3].next_wall = 3;  // 1 -> 2 -> 1 -> ...
  map_wall_ref list[256];
  int n = walls_at_segment(0, 1, list, 256);
  EXPECT_GE(n, 2);
  EXPECT_LE(n, 256);
  int k = 0;
  // The point lies in sectors 1 and 2 alike, since they have the same outline and heights. Coming
  // from sector 0, the links reach 1 first.
  map_find_sector(12, 4, 4, &k);  // the search follows the same links
  EXPECT_EQ(k, 1);
  double pos[3] = {4, 4, 4}, mv[3] = {10, 0, 0};
  int sect = 0, hs, ho;
  map_clip_move(&sect, pos, mv, 1, 1, &hs, &ho);
  // What counts here is that the move returns at all; the position only has to be a real number.
  EXPECT_TRUE(std::isfinite(pos[0]));
}

TEST_F(MapTest, SectorSearchAndPlanes) {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  m.sectors.push_back(q_rect(8, 0, 16, 8, 0, 8));
  m.sectors.push_back(q_rect(16, 0, 24, 8, 2, 6));
  m.sectors[2].slope[1][0] = 0.5f;  // floor: 6 + 0.5 (16 - x)
  ASSERT_EQ(load(put("row.qvm", m.qvm2())), 1);
  struct c { float x, y, z; int hint, want; };
  // Z grows downwards and both planes belong to the sector. Its floor is at 4 for x = 20 and at
  // 5.5 for x = 17, so z 5.5 is still inside there and 5.6 is not, and z 1 lies above the ceiling
  // at 2. With z = 1e31 the heights are ignored and x and y alone decide.
  const c cases[] = {
      {20, 4, 4, 0, 2}, {20, 4, 4, -1, 2}, {20, 4, 1e31f, 1, 2}, {20, 4, 2, 0, 2},  // on the ceiling
      {20, 4, 1, 0, -1},  {4, 4, 8, 2, 0},  {30, 4, 4, 0, -1},   {17, 4, 5.5f, 1, 2},
      {17, 4, 5.6f, 1, -1},
  };
  for (const c &k : cases) {
    // The variable carries the hint in and the result out, so it is set anew for each case.
    int s = k.hint;
    map_find_sector(k.x, k.y, k.z, &s);
    EXPECT_EQ(s, k.want) << k.x << " " << k.z << " hint " << k.hint;
  }
  // Given a point, the query follows the slope: 6 + 0.5 (16 - 18) = 5.
  EXPECT_EQ(run("a=18;b=3;return(mapgetsect(2,MAP_Z+1,a,b));"), 5);
  // The first wall of a hole loop: its previous wall is the loop's last.
  map_sector hole{};
  map_wall w[8] = {};
  // Two loops of four walls: 3 links back to 0 and 7 back to 4. Taking the wall before in the
  // array would give 3 for wall 4, which belongs to the other loop.
  for (int i = 0; i < 8; i++) w[i].next_offset = (i % 4 == 3) ? -3 : 1;
  hole.walls = w;
  hole.wall_count = 8;
  EXPECT_EQ(wall_prev_in_loop(&hole, 4), 7);
  EXPECT_EQ(wall_prev_in_loop(&hole, 0), 3);
  EXPECT_EQ(wall_prev_in_loop(&hole, 6), 5);
}

TEST_F(MapTest, MovingAPointSharedByFourSectors) {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 4, 4, 0, 8));
  m.sectors.push_back(q_rect(4, 0, 8, 4, 0, 8));
  m.sectors.push_back(q_rect(4, 4, 8, 8, 0, 8));
  m.sectors.push_back(q_rect(0, 4, 4, 8, 0, 8));
  ASSERT_EQ(load(put("four.qvm", m.qvm2())), 1);
  map_changed = 0;
  // Wall 2 of the first sector starts at the shared corner (4, 4). The third sector touches the
  // first only at that corner, so the move has to reach it through the second or fourth; a corner
  // left behind would tear the map open.
  run("mapsetwall(0,2,MAP_XY,4.5,3.5);");
  EXPECT_EQ(map_changed, 1);
  const int at[4][2] = {{0, 2}, {1, 3}, {2, 0}, {3, 1}};
  for (auto &a : at) {
    const map_wall &w = map_current->sectors[a[0]].walls[a[1]];
    EXPECT_EQ(w.x, 4.5f) << a[0];
    EXPECT_EQ(w.y, 3.5f) << a[0];
  }
}

TEST_F(MapTest, SpriteSlotsAndRelinking) {
  classic_map c;
  c.sectors.push_back(classic_square(0, 0, 4096, 0, 0, 8 * 8192));
  c.sectors.push_back(classic_square(4096, 0, 4096, 4, 0, 8 * 8192));
  for (int i = 0; i < 10; i++) {
    classic_sprite p;
    p.x = 512 + 300 * i, p.y = 2048, p.z = 4 * 8192, p.sector = 0, p.stat = 0x10;
    c.sprites.push_back(p);
  }
  c.sprites[9].x = 6000;   // lies in sector 1, says 0
  c.sprites[8].sector = 77, c.sprites[8].x = 40000;  // no such sector, in none
  ASSERT_EQ(load(put("two.map", c.bytes_of())), 1);
  EXPECT_EQ(map_current->sprite_count, 9);  // the one in no sector is dropped
  // Dropping file sprite 8 leaves no gap: file sprite 9 takes slot 8 and is placed in sector 1 by
  // its position. The slot freed by the delete is the next one handed out, so the insert returns
  // 3.
  run("glob[0]=mapgetspri(8,MAP_SECT);glob[1]=mapdelspri(3);glob[2]=mapinsspri(0,1,1,1);"
      "glob[3]=mapgetsect(1,MAP_HEADSPRI);");
  EXPECT_EQ(g(0), 1);
  EXPECT_EQ(g(2), 3);
  EXPECT_EQ(g(3), 8);
}

// ---- line of sight and collision through openings --------------------------------

// A tall room, a lower corridor beside it and another after that.
static qvm_map corridor() {
  qvm_map m;
  m.sectors.push_back(q_rect(0, 0, 8, 8, 0, 8));
  // Seen from the tall room the opening runs from z 2 to z 6, with solid wall above it (0 to 2)
  // and below it (6 to 8).
  m.sectors.push_back(q_rect(8, 0, 16, 8, 2, 6));
  m.sectors.push_back(q_rect(16, 0, 24, 8, 2, 6));
  return m;
}

TEST_F(MapTest, RaysPassOpeningsThatContainThem) {
  ASSERT_EQ(load(put("corridor.qvm", corridor().qvm2())), 1);
  map_sector *s = map_current->sectors;
  // The cases below depend on the loader having joined the two rooms along this wall.
  ASSERT_EQ(s[0].walls[1].next_sector, 1);
  struct ray { float x, y, z, dx, dy, dz; int flags; int hit, sector, object; float ex; };
  // A hit reports the sector and an object: a wall's index, -1 for the floor or -2 for the
  // ceiling. A miss also reports -1 as object, so the sector, -1 in that case, tells it from a
  // floor. The last number is the x where the ray ends.
  const ray cases[] = {
      {4, 4, 4, 16, 0, 0, 0, 0, -1, -1, 20},     // through both openings
      {4, 4, 1, 8, 0, 0, 0, 1, 0, 1, 8},         // above the opening: the wall
      {4, 4, 2, 8, 0, 0, 0, 1, 0, 1, 8},         // at the opening's ceiling: no pass
      {4, 4, 4, 8, 0, 0, MAP_SURF_BLOCK, 0, -1, -1, 12},  // blocking walls let rays through
      {4, 4, 4, 8, 0, 0, MAP_SURF_1WAY, 1, 0, 1, 8},      // a one-way wall stops them
      {4, 4, 4, 0, 0, 10, 0, 1, 0, -1, 4},       // the floor
      {4, 4, 4, 0, 0, -10, 0, 1, 0, -2, 4},      // the ceiling
      {12, 4, 4, 0, 0, 3, 0, 1, 1, -1, 12},      // the corridor's floor
  };
  for (const ray &c : cases) {
    s[0].walls[1].surface.flags = c.flags;
    float a[3] = {c.x, c.y, c.z}, d[3] = {c.dx, c.dy, c.dz}, e[3];
    int hs, ho, start = -1;
    map_find_sector(c.x, c.y, c.z, &start);
    int hit = map_trace_ray(a, d, 1.0f, start, &hs, &ho, e);
    EXPECT_EQ(hit, c.hit) << c.z << " " << c.flags;
    EXPECT_EQ(hs, c.sector) << c.z << " " << c.flags;
    EXPECT_EQ(ho, c.object) << c.z << " " << c.flags;
    EXPECT_NEAR(e[0], c.ex, 1e-5) << c.z << " " << c.flags;
  }
  s[0].walls[1].surface.flags = 0;
  // A horizontal ray never meets a plane, even a sloped one.
  s[0].slope[1][0] = 0.5f;  // floor 8 - x/2
  // The floor falls to 5.5 at x = 5, so this ray at z 5.9 passes its height near x = 4.2, and the
  // trace still reports no hit.
  float a[3] = {3, 4, 5.9f}, d[3] = {2, 0, 0}, e[3];
  int hs, ho;
  EXPECT_EQ(map_trace_ray(a, d, 1.0f, 0, &hs, &ho, e), 0);
}

TEST_F(MapTest, SpheresThroughOpeningsWallsAndOneWaySprites) {
  qvm_map m = corridor();
  q_sprite board;  // a blocking one-way board across the room at x 6
  board.pos[0] = 6, board.pos[1] = 4, board.pos[2] = 4;
  board.right[0] = 0, board.right[1] = 4, board.right[2] = 0;
  board.down[0] = 0, board.down[1] = 0, board.down[2] = 4;
  board.flags = 1 | 0x40;
  m.sprites.push_back(board);
  ASSERT_EQ(load(put("corridor.qvm", m.qvm2())), 1);
  // The corridor map has no other sprite, so the first one in the sector is the board.
  int board_sprite = map_current->sectors[0].first_sprite;
  ASSERT_GE(board_sprite, 0);
  struct mv { double x, z, dx; int block; int hit; double ex; int sector, object; };
  // With radius 0.5 the centre stops at 8 - 0.5 = 7.5 before the wall and at 6 - 0.5 = 5.5 before
  // the board. Sprites are reported as 0x40000000 plus their index, which keeps them apart from
  // wall numbers. The blocking flag, which let rays through in the test above, stops spheres even
  // at the opening. In the last case z 7.5 plus the radius just touches the floor at 8, which is
  // no contact.
  const mv cases[] = {
      {7, 4, 6, 0, 0, 13, -1, -1},                      // into the corridor
      {7, 4, 6, MAP_SURF_BLOCK, 1, 7.5, 0, 1},          // a blocking wall: the whole height
      {7, 1, 6, 0, 1, 7.5, 0, 1},                       // above the opening: the wall piece
      {4, 4, 3, 0, 1, 5.5, 0, 0x40000000 + board_sprite},  // the board stops motion along +x
      {7.5, 4, -5, 0, 0, 2.5, -1, -1},                  // and lets motion back through
      {4, 7.5, 1, 0, 0, 5, -1, -1},                     // parallel to the floor it touches
  };
  for (const mv &c : cases) {
    map_current->sectors[0].walls[1].surface.flags = c.block;
    double pos[3] = {c.x, 4, c.z}, motion[3] = {c.dx, 0, 0};
    int sect = 0, hs, ho;
    // Sliding is off, so the position that comes back is the one at the first contact, or the full
    // move if there was none.
    int hit = map_clip_move(&sect, pos, motion, 0.5, 0, &hs, &ho);
    EXPECT_EQ(hit, c.hit) << c.x << " " << c.z << " " << c.dx;
    EXPECT_NEAR(pos[0], c.ex, 1e-5) << c.x << " " << c.z << " " << c.dx;
    // A stopped sphere stays in the first room; one that got through has changed sector if its
    // centre is past x = 8.
    EXPECT_EQ(sect, c.hit ? 0 : (c.ex > 8 ? 1 : 0));
    EXPECT_EQ(hs, c.sector) << c.x << " " << c.z << " " << c.dx;
    EXPECT_EQ(ho, c.object) << c.x << " " << c.z << " " << c.dx;
  }
}
