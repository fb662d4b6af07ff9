// Three-part key text: parsing, formatting, the hexadecimal tokens, the name hash and the
// resolvers.
#include "diagnostics/key_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace {

using Qo::ThreePartKey;
// kNone is what a part holds when its text is empty or missing, and what a resolver returns for an
// unknown name; Format writes it as 0xffffffff.
constexpr uint32_t kNone = Qo::kKeyPartNotGiven;

// FNV-1 written out from its definition, ASCII letters lowered.
uint32_t Fnv1Lower(const std::u16string& text) {
  uint32_t hash = 0x811C9DC5u;
  for (char16_t u : text) {
    // Only 'A' to 'Z' are lowered. A unit such as U+00C9 or U+0141 is hashed unchanged, which
    // NamesFoldAsciiCaseOnly relies on.
    if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
    // FNV-1 multiplies before the xor. For the one-letter text "1" this gives (0x811C9DC5 *
    // 0x01000193) ^ 0x31, the value the case table writes out by hand.
    hash = (hash * 0x01000193u) ^ u;
  }
  return hash;
}

std::u16string ToString(const Qo::string16& s) {
  // Copies by size, so the result ends at the string16's length and not at its first zero unit.
  return std::u16string(s.c_str(), s.size());
}

ThreePartKey Parse(const char16_t* text, uint32_t presetKind = 0, uint32_t defaultScope = 0x77,
                   Qo::ResolverSource* first = nullptr, Qo::KindNameResolver* second = nullptr) {
  // Braced order is {id, kind, scope}. Every part starts nonzero and distinct, so each expectation
  // proves that part was overwritten. A text without "!" should yield defaultScope 0x77.
  ThreePartKey key{0x11111111, 0x22222222, 0x33333333};
  EXPECT_TRUE(Qo::ParseThreePartKey(key, text, presetKind, defaultScope, first, second));
  return key;
}

std::u16string Format(const ThreePartKey& key, Qo::KindNameResolver* first = nullptr,
                      Qo::KindNameResolver* second = nullptr, const char16_t* prefix = nullptr) {
  // The output starts non-empty; the exact-text expectations then show the formatter replaces old
  // content rather than appending to it.
  Qo::string16 out(u"old text");
  Qo::FormatThreePartKey(key, out, first, second, prefix);
  return ToString(out);
}

void ExpectKey(const ThreePartKey& key, uint32_t scope, uint32_t id, uint32_t kind) {
  EXPECT_EQ(key.scope, scope);
  EXPECT_EQ(key.id, id);
  EXPECT_EQ(key.kind, kind);
}

TEST(ThreePartKeyParse, PartsNumbersAndNames) {
  struct Case {
    const char16_t* text;
    uint32_t scope, id, kind;
  };
  // Every expected value assumes default scope 0x77, no preset kind and no resolvers. A part that
  // is not a valid hexadecimal token is hashed with Fnv1Lower of its whole text.
  const Case cases[] = {
      {u"0x00000001!0x00000002.0x00000003", 1, 2, 3},
      {u"00000001!0X0000000A.0000000b", 1, 10, 11},
      {u"0x00000002.0x00000003", 0x77, 2, 3},   // no "!": the default scope
      {u"0x00000001!0x00000002", 1, 2, kNone},  // no ".": no kind
      {u"0x00000001!0x00000002.", 1, 2, kNone},
      {u"!0x00000002.0x00000003", kNone, 2, 3},  // an empty scope is not given
      {u"0x00000001!.0x00000003", 1, kNone, 3},
      {u".", 0x77, kNone, kNone},
      // A 16-digit id keeps its low 32 bits; 16 digits in the scope or kind are a name.
      {u"0x00000001!0xabcdef0112345678.0x00000003", 1, 0x12345678, 3},
      {u"0x0000000100000001!0x00000002.0x00000003", Fnv1Lower(u"0x0000000100000001"), 2, 3},
      {u"1!2.0x0000000100000003", 0x31 ^ (0x811C9DC5u * 0x01000193u),
       0x32 ^ (0x811C9DC5u * 0x01000193u), Fnv1Lower(u"0x0000000100000003")},
      // Scope and id are read after their last "_"; the kind is not.
      {u"word_0x00000010!name_00000020.kind_00000030", 0x10, 0x20, Fnv1Lower(u"kind_00000030")},
      {u"a_b_0x00000010!_x_00000020.0x00000030", 0x10, 0x20, 0x30},
      // Seven or nine digits, an all-letter word and a digit above "f" are names.
      {u"0x0000001!123456789.deadbeef", Fnv1Lower(u"0x0000001"), Fnv1Lower(u"123456789"),
       Fnv1Lower(u"deadbeef")},
      {u"0xdeadbeef!0x0000000g.0xDEADBEEF", 0xdeadbeef, Fnv1Lower(u"0x0000000g"), 0xdeadbeef},
      // Only the first "." divides; "!" counts only before it.
      {u"S!I.K.L", Fnv1Lower(u"S"), Fnv1Lower(u"I"), Fnv1Lower(u"K.L")},
      {u"I.K!L", 0x77, Fnv1Lower(u"I"), Fnv1Lower(u"K!L")},
  };
  for (const Case& c : cases) {
    // Each char16_t is narrowed to char; the case texts are ASCII, so the trace reads correctly.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    ExpectKey(Parse(c.text), c.scope, c.id, c.kind);
  }
}

TEST(ThreePartKeyParse, NamesFoldAsciiCaseOnly) {
  ThreePartKey lower = Parse(u"scope!name.kind");
  ThreePartKey mixed = Parse(u"ScOPE!NAme.KinD");
  ExpectKey(mixed, lower.scope, lower.id, lower.kind);
  EXPECT_EQ(lower.id, Fnv1Lower(u"name"));
  // "É" and "é" differ only outside ASCII, so their hashes must differ.
  EXPECT_NE(Parse(u"\u00C9").id, Parse(u"\u00E9").id);
  // A length of zero hashes nothing and leaves the FNV-1 starting value.
  EXPECT_EQ(Qo::HashNoCase16(u"xyz", 0), 0x811C9DC5u);
  EXPECT_EQ(Qo::HashNoCase16(u"A", 1), 0x050C5D7Eu);  // FNV-1 of "a"
  // A unit above 0xFF is hashed as it is, never folded through its low byte.
  EXPECT_EQ(Qo::HashNoCase16(u"\u0141", 1), (0x811C9DC5u * 0x01000193u) ^ 0x141u);
}

TEST(ThreePartKeyParse, PresetKindWins) {
  // A nonzero preset kind replaces the kind the text gives, and supplies one when the text has
  // none.
  ExpectKey(Parse(u"0x00000001!0x00000002.0x00000003", 9), 1, 2, 9);
  ExpectKey(Parse(u"0x00000001!0x00000002", 9), 1, 2, 9);
}

TEST(ThreePartKeyParse, NullOrEmptyTextLeavesTheKey) {
  ThreePartKey key{1, 2, 3};
  EXPECT_FALSE(Qo::ParseThreePartKey(key, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(Qo::ParseThreePartKey(key, u"", 0, 0, nullptr, nullptr));
  // On a false return the key keeps {1, 2, 3}, which is scope 3, id 1, kind 2.
  ExpectKey(key, 3, 1, 2);
}

TEST(ThreePartKeyFormat, HexadecimalFormAndPrefix) {
  EXPECT_EQ(Format({2, 3, 1}), u"0x00000001!0x00000002.0x00000003");
  EXPECT_EQ(Format({2, 3, 1}, nullptr, nullptr, u"P"), u"P_0x00000001!0x00000002.0x00000003");
  // {0xABCDEF12, kNone, 0} is id, kind, scope. Scope 0 prints as eight zeros, and each part is
  // "0x" plus eight lowercase digits.
  EXPECT_EQ(Format({0xABCDEF12, kNone, 0}), u"0x00000000!0xabcdef12.0xffffffff");
}

TEST(ThreePartKeyFormat, RoundTrips) {
  // A fixed seed keeps the 2000 keys the same on every run.
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    // Every part is written as "0x" and eight digits, so each reads back as a number.
    ThreePartKey key{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                     static_cast<uint32_t>(rng())};
    const std::u16string text = Format(key);
    ThreePartKey back = Parse(text.c_str());
    ExpectKey(back, key.scope, key.id, key.kind);
    // Formatting the parsed key must give back the identical text, not just an equal key.
    EXPECT_EQ(Format(back), text);
  }
  const char16_t* texts[] = {u"0x00000001!0x00000002.0x00000003",
                             u"0x7fffffff!0xffffffff.0x80000000"};
  // Values on each side of the sign bit must survive the parse as unsigned.
  for (const char16_t* text : texts) EXPECT_EQ(Format(Parse(text)), text);
}

// A resolver with a fixed table, counting its calls.
class TableResolver : public Qo::KindNameResolver {
 public:
  explicit TableResolver(uint32_t typeId = 0) : mTypeId(typeId) {}
  void Add(const std::u16string& name, uint32_t kind) {
    // A repeated name overwrites its kind here, but the old kind's entry in mNames stays.
    mKinds[name] = kind;
    mNames[kind] = name;
  }
  uint32_t NameToKind(const char16_t* name) override {
    ++lookups;
    auto it = mKinds.find(name);
    return it == mKinds.end() ? kNone : it->second;
  }
  const char16_t* KindToName(uint32_t kind) override {
    ++lookups;
    auto it = mNames.find(kind);
    // The pointer points into mNames. It stays valid while this resolver lives and that kind's
    // name is not replaced.
    return it == mNames.end() ? nullptr : it->second.c_str();
  }
  uint32_t GetTypeId() const override { return mTypeId; }
  // Counts lookups in both directions, so a test can prove a resolver was never consulted.
  int lookups = 0;

 private:
  uint32_t mTypeId;
  std::map<std::u16string, uint32_t> mKinds;
  std::map<uint32_t, std::u16string> mNames;
};

class Source : public Qo::ResolverSource {
 public:
  explicit Source(Qo::KindNameResolver* resolver) : mResolver(resolver) {}
  Qo::KindNameResolver* QueryInterface(uint32_t interfaceId) override {
    // Counts every query, whether or not it is answered.
    ++queries;
    // Only this interface id is answered. Source(nullptr) answers null even for it.
    return interfaceId == 36086238 ? mResolver : nullptr;
  }
  int queries = 0;

 private:
  Qo::KindNameResolver* mResolver;
};

TEST(ThreePartKeyResolvers, ParseAsksFirstSecondThenHashes) {
  TableResolver firstTable, secondTable;
  firstTable.Add(u"Texture", 0x100);
  firstTable.Add(u"Both", 0x101);
  secondTable.Add(u"Both", 0x201);
  secondTable.Add(u"Mesh", 0x200);
  Source first(&firstTable);
  Source silent(nullptr);  // answers no interface query

  EXPECT_EQ(Parse(u"1!2.Texture", 0, 0, &first, &secondTable).kind, 0x100u);
  // "Both" is known to both resolvers; the first one's kind wins.
  EXPECT_EQ(Parse(u"1!2.Both", 0, 0, &first, &secondTable).kind, 0x101u);
  EXPECT_EQ(Parse(u"1!2.Mesh", 0, 0, &first, &secondTable).kind, 0x200u);
  EXPECT_EQ(Parse(u"1!2.Mesh", 0, 0, &silent, &secondTable).kind, 0x200u);
  // The silent source is queried once, finds no resolver, and parsing falls through to the second
  // resolver.
  EXPECT_EQ(silent.queries, 1);
  EXPECT_EQ(Parse(u"1!2.Other", 0, 0, &first, &secondTable).kind, Fnv1Lower(u"Other"));
  // A hexadecimal kind and a preset kind consult nobody.
  const int before = firstTable.lookups + secondTable.lookups + first.queries;
  EXPECT_EQ(Parse(u"1!2.0x00000005", 0, 0, &first, &secondTable).kind, 5u);
  EXPECT_EQ(Parse(u"1!2.Texture", 7, 0, &first, &secondTable).kind, 7u);
  // The sum of counters is unchanged, proving neither parse touched a resolver or queried the
  // source.
  EXPECT_EQ(firstTable.lookups + secondTable.lookups + first.queries, before);
}

TEST(ThreePartKeyResolvers, DefaultResolverStandsInForANullSecond) {
  // The default starts null. The test restores null at its end so later tests see that state.
  EXPECT_EQ(Qo::GetDefaultKindNameResolver(), nullptr);
  TableResolver fallback;
  fallback.Add(u"Mesh", 0x300);
  EXPECT_EQ(Parse(u"1!2.Mesh").kind, Fnv1Lower(u"Mesh"));
  Qo::SetDefaultKindNameResolver(&fallback);
  EXPECT_EQ(Parse(u"1!2.Mesh").kind, 0x300u);
  EXPECT_EQ(Format({2, 0x300, 1}), u"0x00000001!0x00000002.Mesh");
  TableResolver own;
  // A resolver passed explicitly replaces the default even when it knows no names, so the kind
  // falls back to the hash.
  EXPECT_EQ(Parse(u"1!2.Mesh", 0, 0, nullptr, &own).kind, Fnv1Lower(u"Mesh"));  // own wins
  Qo::SetDefaultKindNameResolver(nullptr);
  EXPECT_EQ(Format({2, 0x300, 1}), u"0x00000001!0x00000002.0x00000300");
}

TEST(ThreePartKeyResolvers, FormatNamesTheKind) {
  TableResolver first;
  first.Add(u"Texture", 3);
  // Only the second resolver with type id 0x34728492 is taken. untyped differs from it, so its
  // name is ignored and first's "Texture" is used.
  TableResolver typed(0x34728492);
  typed.Add(u"Typed", 3);
  TableResolver untyped(0x34728493);
  untyped.Add(u"Untyped", 3);
  TableResolver typedEmpty(0x34728492);
  const ThreePartKey key{2, 3, 1};
  EXPECT_EQ(Format(key, &first), u"0x00000001!0x00000002.Texture");
  EXPECT_EQ(Format(key, &first, &typed), u"0x00000001!0x00000002.Typed");
  EXPECT_EQ(Format(key, &first, &untyped), u"0x00000001!0x00000002.Texture");
  // The typed second resolver's answer stands, even when it has no name.
  EXPECT_EQ(Format(key, &first, &typedEmpty), u"0x00000001!0x00000002.0x00000003");
  EXPECT_EQ(Format(key, &first, &typed, u"Pre"), u"Pre_0x00000001!0x00000002.Typed");
  // A named kind reads back through the same resolver.
  Source source(&first);
  // Text formatted with a name parses back to the same key through a source wrapping that
  // resolver.
  ExpectKey(Parse(Format(key, &first).c_str(), 0, 0, &source), 1, 2, 3);
}

TEST(KeyTextHelpers, FindHexTokenFindChar16NConcatText16) {
  const std::u16string t = u"ab_0x12345678";
  // With the third argument true, the search starts after the last "_". The result points at the
  // first digit, past the "0x".
  EXPECT_EQ(Qo::FindHexToken(t.data(), t.data() + t.size(), true, false), t.data() + 5);
  EXPECT_EQ(Qo::FindHexToken(t.data(), t.data() + t.size(), false, false), nullptr);
  const std::u16string sixteen = u"0123456789abcdef";
  EXPECT_EQ(Qo::FindHexToken(sixteen.data(), sixteen.data() + 16, false, true), sixteen.data());
  // Sixteen digits are accepted only when the fourth argument is true.
  EXPECT_EQ(Qo::FindHexToken(sixteen.data(), sixteen.data() + 16, false, false), nullptr);
  const std::u16string wide = u"1234567\uFF10";  // a fullwidth zero is no digit
  // Only ASCII 0-9, a-f and A-F count as digits.
  EXPECT_EQ(Qo::FindHexToken(wide.data(), wide.data() + 8, false, false), nullptr);
  const std::u16string above = u"0x1234567\u0141";  // nor is 0x141 an "A"
  EXPECT_EQ(Qo::FindHexToken(above.data(), above.data() + 10, false, false), nullptr);
  const std::u16string trailing = u"12345678_";  // nothing after the last "_"
  EXPECT_EQ(Qo::FindHexToken(trailing.data(), trailing.data() + 9, true, false), nullptr);

  const char16_t text[] = u"ab!cd!";
  EXPECT_EQ(Qo::FindChar16N(text, u'!', 6), text + 2);
  // At most n units are searched; n = 2 covers only "ab".
  EXPECT_EQ(Qo::FindChar16N(text, u'!', 2), nullptr);
  EXPECT_EQ(Qo::FindChar16N(text, u'!', 0), nullptr);

  Qo::string16 tail(u"world");
  Qo::string16 joined = Qo::ConcatText16(u"hello ", tail);
  EXPECT_EQ(ToString(joined), u"hello world");
  // The capacity equals 6 + 5 units, so the joined string is not over-allocated.
  EXPECT_EQ(joined.capacity(), 11u);  // one allocation of the exact size
  EXPECT_EQ(ToString(Qo::ConcatText16(u"", Qo::string16())), u"");
}

TEST(KeyTextHelpers, PublishedOperations) {
  // The published table must point at the same two functions the tests call directly.
  EXPECT_EQ(Qo::ThreePartKeyTextOps.parse, &Qo::ParseThreePartKey);
  EXPECT_EQ(Qo::ThreePartKeyTextOps.format, &Qo::FormatThreePartKey);
}

}  // namespace
