// A game module: its own copy of the libraries, sharing the host's heap, registry and
// assertion handler through the start-up it links.
#include "game_module.h"

#include <memory>

#include "convert/variant.h"
#include "diagnostics/assert_dialog.h"
#include "diagnostics/diagnostics_singletons.h"
#include "format/string_format.h"
#include "memory/shared_alloc.h"
#include "memory/shared_heap.h"
#include "memory/single_mgr.h"

#if defined(_WIN32)
#define GAME_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define GAME_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

Qo::string8* DescribeScore(int32_t score) {
  // The number as text through the value conversion: a Variant fixed to string8 turns
  // whatever it is given into text.
  Qo::Variant points;
  points.FixType(Qo::kTypeString8);
  points.Assign(Qo::Variant(score));
  const auto* digits = static_cast<const Qo::string8*>(points.Data());

  void* block = Qo::SharedAllocate(sizeof(Qo::string8), "score line", 0, 0, __FILE__, __LINE__);
  if (!block || !digits) return nullptr;
  auto* line = new (block) Qo::string8("score: ");
  if (!Qo::AppendFormat(*line, "%s points", digits->c_str())) {
    std::destroy_at(line);
    Qo::SharedFree(block);
    return nullptr;
  }
  return line;
}

void Discard(void* block) {
  Qo::SharedFree(block);
}

int32_t Expect(bool holds, const char* message) {
  if (holds) return Qo::kAssertContinue;
  const Qo::AssertHandlerSlotRecord* slot = Qo::AssertHandlerSlotEntry();
  if (!slot || !slot->handler) return Qo::kAssertBreak;
  return slot->handler("Game module", message);
}

const void* Heap() {
  return Qo::SharedHeap();
}
const void* Registry() {
  return Qo::SingleMgr::Root();
}
const void* DialogSettingRecord() {
  return Qo::AssertDialogEnabledEntry();
}

constexpr GameModule kModule{DescribeScore, Discard, Expect, Heap, Registry, DialogSettingRecord};

}  // namespace

GAME_MODULE_EXPORT const GameModule* QuorvelGameModule() {
  return &kModule;
}
