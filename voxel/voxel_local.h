// What the voxel files share and nobody else sees.
#pragma once
#include <cstdint>

// Set by the slice functions: the script takes t (mode (x,y,z,t,&r,&g,&b)),
// so the surface stage of the same job calls it with t too.
extern volatile int32_t voxel_slices_with_time;
// The display's buffers of faces (kept from frame to frame), freed with the grid.
void voxel_draw_free(void);
