// The text form of three-part keys: scope "!" id "." kind, each part an 8-digit hexadecimal
// number (with or without "0x") or a name. Names become numbers by a case-insensitive FNV-1
// hash; a kind may also be named through a caller's resolver.
#pragma once

#include <cstdint>

#include "memory/shared_string.h"

namespace Qo {

// 0xFFFFFFFF in a field: the part was not given.
struct ThreePartKey {
  uint32_t id;
  uint32_t kind;
  uint32_t scope;
};

constexpr uint32_t kKeyPartNotGiven = 0xFFFFFFFFu;
// The interface id under which a general object offers its KindNameResolver.
constexpr uint32_t kKindNameResolverInterfaceId = 36086238;  // 0x0226A1DE
// The type a KindNameResolver reports when it may serve as the second format resolver.
constexpr uint32_t kKindNameResolverTypeId = 0x34728492;

// Names kinds and finds kinds by name. Supplied by callers; the key text never owns one.
class KindNameResolver {
 public:
  // The kind named `name` (zero-terminated), or kKeyPartNotGiven when the name is unknown.
  virtual uint32_t NameToKind(const char16_t* name) = 0;
  // The kind's zero-terminated name, or null.
  virtual const char16_t* KindToName(uint32_t kind) = 0;
  // The resolver's type; kKindNameResolverTypeId lets it act as the second format resolver.
  virtual uint32_t GetTypeId() const = 0;

 protected:
  ~KindNameResolver() = default;
};

// A general object that may offer a KindNameResolver.
class ResolverSource {
 public:
  // The resolver for `interfaceId` (kKindNameResolverInterfaceId), or null.
  virtual KindNameResolver* QueryInterface(uint32_t interfaceId) = 0;

 protected:
  ~ResolverSource() = default;
};

// The module's default resolver, used where a call's own is null. Null unless a caller
// sets one; set it before keys are parsed or formatted on other threads.
KindNameResolver* GetDefaultKindNameResolver();
void SetDefaultKindNameResolver(KindNameResolver* resolver);

// Parses `text` into `out`. False only for a null or empty text (out is then untouched).
// A preset kind other than 0 wins over the text's kind part; a text without "!" takes
// `defaultScope`. The kind part is read as hexadecimal, else looked up through `first`'s
// resolver, then `second` (or the default resolver), else hashed.
bool ParseThreePartKey(ThreePartKey& out, const char16_t* text, uint32_t presetKind,
                       uint32_t defaultScope, ResolverSource* first, KindNameResolver* second);

// Formats `key` as "0x%08x!0x%08x.%ls" when its kind has a name, "0x%08x!0x%08x.0x%08x"
// otherwise, behind `prefix` and "_" when a prefix is given. The name comes from `second`
// when its type is kKindNameResolverTypeId, else from `first` (or the default resolver).
// `out` is left empty when memory could not be had.
void FormatThreePartKey(const ThreePartKey& key, string16& out, KindNameResolver* first,
                        KindNameResolver* second, const char16_t* prefix);

// The hexadecimal digits of [begin, end) (or of its part after the last "_"), or null: the
// range must be 8 digits (16 with `allow16`), starting with a decimal digit or "0x"/"0X".
const char16_t* FindHexToken(const char16_t* begin, const char16_t* end, bool afterLastUnderscore,
                             bool allow16);
// FNV-1 over `count` units, ASCII letters lowered first.
uint32_t HashNoCase16(const char16_t* text, uint32_t count);
// The first unit equal to `unit` among the first `count`, or null.
const char16_t* FindChar16N(const char16_t* text, char16_t unit, uint32_t count);
// `text` followed by `tail`, reserved in one allocation; empty when memory could not be had.
string16 ConcatText16(const char16_t* text, const string16& tail);

// Both operations for callers that take them as a table: parse first, format second.
struct ThreePartKeyTextOpsTable {
  bool (*parse)(ThreePartKey& out, const char16_t* text, uint32_t presetKind, uint32_t defaultScope,
                ResolverSource* first, KindNameResolver* second);
  void (*format)(const ThreePartKey& key, string16& out, KindNameResolver* first,
                 KindNameResolver* second, const char16_t* prefix);
};
extern const ThreePartKeyTextOpsTable ThreePartKeyTextOps;

}  // namespace Qo
