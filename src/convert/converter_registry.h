// The converter registry: picks the converter for an (operation, type) pair. Pairs with
// an operation id of 0 to 31 and a type id below 32 sit in a 32 x 32 table, read by one
// load; every other pair goes through a small chained hash map. A pair nobody set gets
// DefaultConverter.
//
// Callers go through three entry-point slots (set, get, invoke). They start at lazy
// forms that initialise the registry on their first call, so that nothing has to run
// before the first use; initialisation points them at the direct forms. There are no
// locks: the first call and SetConverter must not race other calls.
#pragma once

#include <cstdint>

#include "convert/variant_types.h"

namespace Qo {

using SetConverterFn = ConverterFn (*)(int32_t operation, uint16_t type, ConverterFn converter);
using GetConverterFn = ConverterFn (*)(int32_t operation, uint16_t type);
using InvokeConverterFn = bool (*)(int32_t operation, Variant* subject, Variant** args,
                                   int32_t argCount, Variant** outputs, int32_t outputCount);

inline constexpr uint32_t kConverterTableSide = 32;

// Entry op x 32 + type; zero until the registry is initialised.
extern ConverterFn gConverterTable[kConverterTableSide * kConverterTableSide];
extern SetConverterFn gSetConverterSlot;
extern GetConverterFn gGetConverterSlot;
extern InvokeConverterFn gInvokeConverterSlot;

// The converter for the pair: the table's entry, the map's, or DefaultConverter.
inline ConverterFn GetConverter(int32_t operation, uint16_t type) {
  return gGetConverterSlot(operation, type);
}
// Stores `converter` for the pair and returns the one GetConverter gave before.
inline ConverterFn SetConverter(int32_t operation, uint16_t type, ConverterFn converter) {
  return gSetConverterSlot(operation, type, converter);
}
// Calls the converter for (operation, subject's type) with the same arguments and
// returns its result; false when that converter is null.
inline bool InvokeConverter(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                            Variant** outputs, int32_t outputCount) {
  return gInvokeConverterSlot(operation, subject, args, argCount, outputs, outputCount);
}

// Fills the table with DefaultConverter, empties the map and points the slots at the
// direct forms; does nothing once done. Always true.
bool InitConverterRegistry();
// At exit: frees the map's nodes and its bucket array; the map is empty again afterwards.
void TeardownConverterRegistry();

// The slot values, before and after initialisation.
ConverterFn SetConverterLazy(int32_t operation, uint16_t type, ConverterFn converter);
ConverterFn GetConverterLazy(int32_t operation, uint16_t type);
bool InvokeConverterLazy(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                         Variant** outputs, int32_t outputCount);
ConverterFn SetConverterDirect(int32_t operation, uint16_t type, ConverterFn converter);
ConverterFn GetConverterDirect(int32_t operation, uint16_t type);
bool InvokeConverterDirect(int32_t operation, Variant* subject, Variant** args, int32_t argCount,
                           Variant** outputs, int32_t outputCount);

// What the overflow map holds, for tests and diagnostics.
struct ConverterMapState {
  const void* buckets;
  uint32_t bucketCount;
  uint32_t size;
  uint32_t nextResize;
  bool sharedEmptyBuckets;  // still on the static two-entry array
  uint32_t lookups;         // map look-ups since start; the table path never counts
};
ConverterMapState GetConverterMapState();

}  // namespace Qo
