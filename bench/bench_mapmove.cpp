// Containment of moves on demand, with many more moves than the suite's
// test: seeded random map_clip_move calls in the box room, the two rooms
// joined by an opening and the grid map (tests/map/map_contain.h), each
// result checked against the maps' own cells; moves per second and the
// count of moves that ended outside. The first argument is the number of
// moves per map (1,000,000 by default), the second the seed. Exits with 1
// when any move ended outside its map.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "map/map.h"
#include "render/render.h"
#include "tests/map/map_contain.h"

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char **argv) {
  long count = argc > 1 ? atol(argv[1]) : 1000000;
  uint32_t seed = argc > 2 ? (uint32_t)atol(argv[2]) : 11;
  polyraster_init_tables();
  if (map_engine_init() != 0) return 1;
  std::string dir = map_test_dir("bench_move"), path = dir + "/m.map";
  long bad = 0;
  printf("%-10s %10s %10s %8s %10s %12s\n", "map", "moves", "contacts", "outside", "moves/s", "closest");
  for (int which = 0; which < 3; which++) {
    cell_world w;
    const char *name;
    if (which == 2) {
      grid_map g;
      w = contain_grid(&g, 7);
      write_file(path, g.bytes_of());
      name = "grid";
    } else {
      qvm_map m;
      w = which == 0 ? contain_box(&m) : contain_two_rooms(&m);
      write_file(path, m.qvm2());
      name = which == 0 ? "box" : "two rooms";
    }
    if (map_load_file(path.c_str()) != 1) return 1;
    contain_stats st;
    double t0 = now();
    contain_run(w, count, seed + (uint32_t)which, st);
    double t = now() - t0;
    long outside = st.escapes + st.no_sector;
    bad += outside;
    printf("%-10s %10ld %10ld %8ld %10.0f %12.3g\n", name, st.moves, st.hits, outside, st.moves / t, st.worst);
    if (outside) printf("  first: %s\n", st.first.c_str());
  }
  map_engine_free();
  return bad ? 1 : 0;
}
