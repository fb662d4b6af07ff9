/*
 * Converts keys of three numeric parts between numbers and text of the form scope!id.kind. Parsing
 * reads each part as a hexadecimal token when it finds one, and otherwise as a case-insensitive
 * hash of its text. The kind also goes through name resolvers before it is hashed. Formatting
 * writes scope and id as eight hex digits, and writes the kind by name when a resolver knows it.
 * Both fall back on one process-wide resolver, and the pair is exported in a single table.
 */
#include "diagnostics/key_text.h"

#include "format/char_tables.h"
#include "format/number_text.h"
#include "format/string_format.h"

namespace Qo {
namespace {

KindNameResolver* gDefaultKindNameResolver = nullptr;

constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

// The token's digits end at the range's end, which is "!", "." or the terminator: the
// conversion stops there by itself.
uint32_t HexValue(const char16_t* token) {
  return static_cast<uint32_t>(Strtoui64_16(token, nullptr, 16));
}

}  // namespace

KindNameResolver* GetDefaultKindNameResolver() {
  return gDefaultKindNameResolver;
}

void SetDefaultKindNameResolver(KindNameResolver* resolver) {
  gDefaultKindNameResolver = resolver;
}

// Returns where the hex digits start, or null. With afterLastUnderscore only the text after the
// last '_' counts, so "obj_0x1A2B3C4D" yields "1A2B3C4D". A leading 0x is skipped, and the digits
// after it must number exactly 8, or 16 when allow16.
const char16_t* FindHexToken(const char16_t* begin, const char16_t* end, bool afterLastUnderscore,
                             bool allow16) {
  const char16_t* start = begin;
  if (afterLastUnderscore)
    for (const char16_t* p = begin; p < end; ++p)
      if (*p == u'_') start = p + 1;
  // This length check also guarantees start[1] exists before the prefix test reads it.
  if (end - start < 8) return nullptr;
  if (start[0] == u'0' && (start[1] == u'x' || start[1] == u'X'))
    start += 2;
  else if (!HasClass(start[0], kCharDigit))
    return nullptr;  // an all-letter hexadecimal word is a name
  for (const char16_t* p = start; p < end; ++p)
    if (!HasClass(*p, kCharHexDigit)) return nullptr;
  const auto digits = end - start;
  return digits == 8 || (digits == 16 && allow16) ? start : nullptr;
}

uint32_t HashNoCase16(const char16_t* text, uint32_t count) {
  uint32_t hash = kFnvOffsetBasis;
  // Multiplies first, then xors the ASCII-lowercased unit, so "Abc" and "abc" give the same hash.
  for (uint32_t i = 0; i < count; ++i) hash = (hash * kFnvPrime) ^ LowerAscii(text[i]);
  return hash;
}

const char16_t* FindChar16N(const char16_t* text, char16_t unit, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (text[i] == unit) return text + i;
  return nullptr;
}

string16 ConcatText16(const char16_t* text, const string16& tail) {
  const uint32_t length = string16::Length(text);
  string16 joined;
  if (joined.reserve(length + tail.size()) && joined.assign(text, length) && joined.append(tail))
    return joined;
  return string16();
}

bool ParseThreePartKey(ThreePartKey& out, const char16_t* text, uint32_t presetKind,
                       uint32_t defaultScope, ResolverSource* first, KindNameResolver* second) {
  if (!text || !*text) return false;
  out.kind = presetKind;
  const char16_t* dot = Strchr16(text, u'.');
  const char16_t* firstEnd = dot ? dot : text + Strlen16(text);
  // The bang is only looked for before the first dot, so "a.b!c" has no scope part at all.
  const char16_t* bang = FindChar16N(text, u'!', static_cast<uint32_t>(firstEnd - text));
  const char16_t* idText = bang ? bang + 1 : text;
  // A bang drops the default scope, so "!id" leaves the scope not given.
  out.scope = bang ? kKeyPartNotGiven : defaultScope;

  // An empty id, as in "s!" or ".kind", is marked not given rather than hashed.
  if (idText == firstEnd) {
    out.id = kKeyPartNotGiven;
  } else if (const char16_t* token = FindHexToken(idText, firstEnd, true, true)) {
    out.id = HexValue(token);  // a 16-digit id keeps its low 32 bits
  } else {
    out.id = HashNoCase16(idText, static_cast<uint32_t>(firstEnd - idText));
  }

  if (bang && bang != text) {
    // Unlike the id, a scope token may not have 16 digits; a 16-digit scope is hashed instead.
    if (const char16_t* token = FindHexToken(text, bang, true, false))
      out.scope = HexValue(token);
    else
      out.scope = HashNoCase16(text, static_cast<uint32_t>(bang - text));
  }

  // A nonzero preset kind wins over any kind text after the dot.
  if (presetKind != 0) return true;
  out.kind = kKeyPartNotGiven;
  if (!dot || !dot[1]) return true;
  const char16_t* kindText = dot + 1;
  const char16_t* kindEnd = kindText + Strlen16(kindText);
  // The kind text is matched whole, without the underscore rule.
  if (const char16_t* token = FindHexToken(kindText, kindEnd, false, false)) {
    out.kind = HexValue(token);
    return true;
  }
  // The interface that first exposes is tried, then second or the process default. A
  // kKeyPartNotGiven answer passes on to the next, and the hash is the last resort.
  if (first) {
    if (KindNameResolver* resolver = first->QueryInterface(kKindNameResolverInterfaceId)) {
      const uint32_t kind = resolver->NameToKind(kindText);
      if (kind != kKeyPartNotGiven) {
        out.kind = kind;
        return true;
      }
    }
  }
  if (KindNameResolver* resolver = second ? second : gDefaultKindNameResolver) {
    const uint32_t kind = resolver->NameToKind(kindText);
    if (kind != kKeyPartNotGiven) {
      out.kind = kind;
      return true;
    }
  }
  out.kind = HashNoCase16(kindText, static_cast<uint32_t>(kindEnd - kindText));
  return true;
}

void FormatThreePartKey(const ThreePartKey& key, string16& out, KindNameResolver* first,
                        KindNameResolver* second, const char16_t* prefix) {
  const char16_t* name = nullptr;
  // second is used only when its type id marks it as a kind name resolver; otherwise first, then
  // the process default.
  if (second && second->GetTypeId() == kKindNameResolverTypeId) {
    name = second->KindToName(key.kind);
  } else if (KindNameResolver* resolver = first ? first : gDefaultKindNameResolver) {
    name = resolver->KindToName(key.kind);
  }
  string16 text;
  bool ok = name ? AppendFormat(text, u"0x%08x!0x%08x.%ls", key.scope, key.id, name)
                 : AppendFormat(text, u"0x%08x!0x%08x.0x%08x", key.scope, key.id, key.kind);
  // With a prefix the result is prefix_0x…; parsing takes the scope's hex token after the last
  // underscore, so the prefix drops out again.
  if (ok && prefix) {
    string16 tail = ConcatText16(u"_", text);
    // tail is empty only when ConcatText16 failed, because on success it holds at least the "_".
    ok = !tail.empty() && out.assign(prefix, string16::Length(prefix)) && out.append(tail);
  } else if (ok) {
    out = static_cast<string16&&>(text);
  }
  // Any failure leaves out empty, never a partial key.
  if (!ok) out.clear();
}

const ThreePartKeyTextOpsTable ThreePartKeyTextOps = {&ParseThreePartKey, &FormatThreePartKey};

}  // namespace Qo
