// The mirroring and quarter turns are image operations (the readers apply the stored
// orientation); this header keeps the older include name working.
#pragma once

#include "image/LuOrientation.h"
