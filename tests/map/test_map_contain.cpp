// Moving spheres and points never leave the map: seeded random moves in a
// box room, two rooms joined by an opening and a grid map, each result
// checked against the maps' own cells.
#include "tests/map/map_contain.h"
#include "tests/map/map_test.h"

struct Contain : MapTest {
  void check(const cell_world &w, long count, uint32_t seed, const char *what) {
    contain_stats st;
    contain_run(w, count, seed, st);
    EXPECT_EQ(st.escapes, 0) << what << ": " << st.first;
    EXPECT_EQ(st.no_sector, 0) << what << ": " << st.first;
    EXPECT_GT(st.hits, count / 4) << what;  // the moves do press against things
    printf("%s: %ld moves, %ld contacts, %ld sector changes, closest %.3g\n", what, st.moves, st.hits,
           st.crossings, st.worst);
  }
};

TEST_F(Contain, BoxRoom) {
  qvm_map m;
  cell_world w = contain_box(&m);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  check(w, 35000, 1, "box");
}

TEST_F(Contain, TwoRoomsJoinedByAnOpening) {
  qvm_map m;
  cell_world w = contain_two_rooms(&m);
  ASSERT_EQ(load(put("two.qvm", m.qvm2())), 1);
  check(w, 35000, 2, "two rooms");
}

TEST_F(Contain, GridMap) {
  grid_map g;
  cell_world w = contain_grid(&g, 7);
  ASSERT_EQ(load(put("grid.map", g.bytes_of())), 1);
  check(w, 35000, 3, "grid");
}

// A slide that goes on into the neighbouring, lower room meets that room's
// floor: the sweeps after the first contact search from the sector the
// sphere is in by then.
TEST_F(Contain, ASlideIntoTheLowerRoomStopsOnItsFloor) {
  qvm_map m;
  contain_two_rooms(&m);
  ASSERT_EQ(load(put("two.qvm", m.qvm2())), 1);
  const char *move = "s=0;x=7.5;y=4.3;z=3.3;glob[0]=mapmove(s,x,y,z,4.8,4.6,3,0.5,%d,hs,ho);"
                     "glob[1]=s;glob[2]=x;glob[3]=y;glob[4]=z;";
  for (int slide : {1, 0}) {
    char body[200];
    snprintf(body, sizeof body, move, slide);
    run(body);
    EXPECT_EQ(g(0), 1) << slide;
    EXPECT_EQ(g(1), 1) << slide;  // in the second room
    EXPECT_LE(g(3), 7.5) << slide;
    EXPECT_LE(g(4), 5.5) << slide;  // on or above its floor (z 6) by the radius
    EXPECT_GT(g(2), 8.5) << slide;
  }
  EXPECT_NEAR(g(2), 10.84, 0.01);  // without sliding: at the first contact
  EXPECT_NEAR(g(4), 5.39, 0.01);
}

// A point that stopped on a wall, and one placed exactly on it, stay in the
// room when they move on into the wall.
TEST_F(Contain, PointsStayInFrontOfTheWallTheyStoppedOn) {
  qvm_map m;
  contain_box(&m);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  run("s=0;x=4;y=4;z=4;glob[0]=mapmove(s,x,y,z,0,-10,0,0,0,hs,ho);glob[1]=y;glob[2]=ho;"
      "glob[3]=mapmove(s,x,y,z,0,-1,0,0,0,hs,ho);glob[4]=y;glob[5]=s;glob[6]=ho;"
      "x=4;y=4;z=8;glob[7]=mapmove(s,x,y,z,0,0,1,0,0,hs,ho);glob[8]=z;glob[9]=s;glob[10]=ho;");
  EXPECT_EQ(g(0), 1);
  EXPECT_GT(g(1), 0);
  EXPECT_LT(g(1), 1e-4);
  EXPECT_EQ(g(2), 0);  // wall 0, the one along y = 0
  EXPECT_EQ(g(3), 1);
  EXPECT_GT(g(4), 0);
  EXPECT_EQ(g(5), 0);
  EXPECT_EQ(g(6), 0);
  EXPECT_EQ(g(7), 1);  // from the floor itself into it: the floor
  EXPECT_LE(g(8), 8);
  EXPECT_EQ(g(9), 0);
  EXPECT_EQ(g(10), -1);
}

// Spheres pressed into a corner again and again, sliding, keep their radius
// from all three surfaces; the smallest sphere does not creep through.
TEST_F(Contain, SpheresPressedIntoACornerKeepTheirRadius) {
  qvm_map m;
  contain_box(&m);
  ASSERT_EQ(load(put("box.qvm", m.qvm2())), 1);
  for (double r : {0.5, 1e-5}) {
    char body[300];
    snprintf(body, sizeof body,
             "s=0;x=4;y=4;z=4;for(i=0;i<3000;i++){mapmove(s,x,y,z,-1,-1.3,0.7,%g,1,hs,ho);"
             "mapmove(s,x,y,z,-0.2,-0.1,0.3,%g,0,hs,ho);}glob[0]=x;glob[1]=y;glob[2]=z;glob[3]=s;",
             r, r);
    run(body);
    EXPECT_GE(g(0), r) << r;
    EXPECT_GE(g(1), r) << r;
    EXPECT_LE(g(2), 8 - r) << r;
    EXPECT_LT(g(0), r + 1e-6) << r;  // and it is there, in the corner
    EXPECT_LT(g(1), r + 1e-6) << r;
    EXPECT_GT(g(2), 8 - r - 1e-6) << r;
    EXPECT_EQ(g(3), 0) << r;
  }
}

// Rays aimed exactly at the corners of a sector whose walls lie off the
// axes meet one of the two walls there, whatever the rounding of the
// crossing along them.
TEST_F(Contain, PointsAimedAtCornersStayInside) {
  qvm_map m;
  q_sector s;
  s.z[0] = 0, s.z[1] = 8;
  const int n = 7;
  float px[n], py[n];
  for (int i = 0; i < n; i++) {
    double a = 0.3 + 2 * M_PI * i / n;
    px[i] = (float)(5 + 4.3 * std::cos(a)), py[i] = (float)(5 + 3.7 * std::sin(a));
    q_wall w;
    w.x = px[i], w.y = py[i];
    w.next = i < n - 1 ? 1 : -(n - 1);
    s.walls.push_back(w);
  }
  m.sectors.push_back(s);
  ASSERT_EQ(load(put("heptagon.qvm", m.qvm2())), 1);
  uint32_t seed = 1;
  auto uni = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  int outside = 0, missed = 0;
  for (int k = 0; k < 20000; k++) {
    double p[3] = {4 + 2 * uni(), 4 + 2 * uni(), 1 + 6 * uni()};
    int v = k % n;
    double mv[3] = {(px[v] - p[0]) * 1.5, (py[v] - p[1]) * 1.5, 0};
    int sector = 0, hs, ho;
    missed += !map_clip_move(&sector, p, mv, 0, 0, &hs, &ho);
    outside += sector != 0;
  }
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(outside, 0);
}
