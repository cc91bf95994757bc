// The grab window of a 640 x 480 camera record of the standard family, as the grab tests
// share it: 8-bit samples, one time-multiplexed channel, the internal trigger, and the
// window 16..655 x 4..483 in a 798 x 524 raster.
#pragma once

#include "camrec.h"

inline void SetWindow640x480(_MP_CAM_ST_0* cam)
{
    auto set = [cam](uint32_t offset, uint32_t value) { CamSlotAt(cam, offset)->value = value; };
    set(cam0::INFO_BITSPERLOGCH, 8);
    set(cam0::INFO_TIMEMULTICH, 1);
    set(cam0::INFO_TRIGSRC, 0x20000000);
    set(cam0::ORLOGREG_GHWSTART, 16);
    set(cam0::ORLOGREG_GHWSTOP, 16 + 639);
    set(cam0::ORLOGREG_GVWSTART, 4);
    set(cam0::ORLOGREG_GVWSTOP, 4 + 479);
    set(cam0::ORLOGREG_GHTOTAL, 798);
    set(cam0::ORLOGREG_GVTOTAL, 524);
}
