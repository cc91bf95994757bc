// Small files of two kinds the program saves, written the program's own way, for the tests
// that put the program's files through saves and races.
#pragma once

#include "Phaseshiftmoire.h"
#include "Surfacewriter.h"

#include <algorithm>
#include <cstdint>
#include <string>

// A 3 x 2 project whose first plane is all 7.
inline void SaveSmallProject(const std::string& path)
{
    TPhaseShiftMoire project("p");
    project.AllocBytePlanes(3, 2);
    std::fill(project.BytePlane(0), project.BytePlane(0) + 6, uint8_t(7));
    project.SaveToFile(path);
}

// A surface export of 3 x 2 heights 1 to 6.
inline void WriteSmallSurface(const std::string& path)
{
    static const float heights[6] = {1, 2, 3, 4, 5, 6};
    TMapCoordinates map;
    map.Heights = heights;
    map.Width = 3;
    map.Height = 2;
    map.Zcf = 1;
    WriteSurfaceData(path, map, 2, 3);
}
