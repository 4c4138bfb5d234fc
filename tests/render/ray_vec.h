// The small vector algebra of the tests' own reference ray casts.
#pragma once
#include <cmath>

namespace ray {

struct vec {
  double x, y, z;
};
inline vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec operator*(double k, vec a) { return {k * a.x, k * a.y, k * a.z}; }
inline double dot(vec a, vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec cross(vec a, vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline vec unit(vec a) { return (1 / std::sqrt(dot(a, a))) * a; }

}  // namespace ray
