// What a game module offers its host: one exported function, QuorvelGameModule, hands out
// this table. Strings and blocks cross between them freely, since every module of the
// process allocates from the one shared heap.
#pragma once

#include <cstdint>

#include "memory/shared_string.h"

struct GameModule {
  // The line the module shows for a score, as a new string8 on the shared heap; whoever
  // receives it destroys it and frees the block.
  Qo::string8* (*DescribeScore)(int32_t score);
  // Frees a block that someone else allocated from the shared heap.
  void (*Discard)(void* block);
  // Checks an expectation; a broken one goes to the process's assertion handler, whose
  // answer is returned (Qo::kAssertContinue when it holds).
  int32_t (*Expect)(bool holds, const char* message);
  // What the module sees of the process: the heap, the registry root and the record of
  // the assertion dialog setting.
  const void* (*Heap)();
  const void* (*Registry)();
  const void* (*DialogSettingRecord)();
};

using GameModuleEntry = const GameModule* (*)();
inline constexpr char kGameModuleEntry[] = "QuorvelGameModule";
