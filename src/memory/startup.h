// The start-up statics of a module (see startup.cpp for how they are linked).
#pragma once

#include "memory/shared_alloc.h"

namespace Qo {

// The guard built at this module's start-up; Owns() tells whether it acquired the heap.
const SharedHeapGuard& ModuleHeapGuard();

}  // namespace Qo
