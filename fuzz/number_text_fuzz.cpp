// Arbitrary text through the text-to-integer routines (both widths, every base from -1 to
// 37), the three-part key parser and formatter, and arbitrary doubles through DoubleToText
// into buffers of every small size. Checks: no crash, no read past a terminator or write
// past a buffer (each is an exact-size heap block the sanitizers watch), end positions
// inside the text, errno either left alone or 34, and keys that read back as formatted.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "diagnostics/key_text.h"
#include "format/number_text.h"
#include "fuzz_check.h"

namespace {

// Knows one kind by name, and checks that names reach it terminated.
class Resolver : public Qo::KindNameResolver {
 public:
  explicit Resolver(uint32_t typeId) : mTypeId(typeId) {}
  uint32_t NameToKind(const char16_t* name) override {
    return Qo::Strlen16(name) == 4 && name[0] == u'K' ? 0x4B : Qo::kKeyPartNotGiven;
  }
  const char16_t* KindToName(uint32_t kind) override { return kind == 0x4B ? u"Kind" : nullptr; }
  uint32_t GetTypeId() const override { return mTypeId; }

 private:
  uint32_t mTypeId;
};

class Source : public Qo::ResolverSource {
 public:
  explicit Source(Qo::KindNameResolver* resolver) : mResolver(resolver) {}
  Qo::KindNameResolver* QueryInterface(uint32_t id) override {
    return id == Qo::kKindNameResolverInterfaceId ? mResolver : nullptr;
  }

 private:
  Qo::KindNameResolver* mResolver;
};

template <typename C>
void ParseEveryBase(const C* text, size_t length) {
  for (int base = -1; base <= 37; ++base) {
    for (bool isUnsigned : {false, true}) {
      errno = 0;
      const C* end = nullptr;
      if constexpr (sizeof(C) == 1)
        Qo::TextToInt64_8(text, &end, base, isUnsigned);
      else
        Qo::TextToInt64_16(text, &end, base, isUnsigned);
      CHECK(end >= text && end <= text + length);
      CHECK(errno == 0 || errno == 34);
    }
  }
}

void CheckKey(const char16_t* text, size_t length, uint8_t flags) {
  Resolver plain(0);
  Resolver typed(Qo::kKindNameResolverTypeId);
  Source source(&plain);
  Qo::ThreePartKey key{1, 2, 3};
  bool parsed = Qo::ParseThreePartKey(key, text, flags & 4 ? 0x99 : 0, 0x55,
                                      flags & 8 ? &source : nullptr, flags & 16 ? &plain : nullptr);
  CHECK(parsed == (length > 0));
  Qo::string16 out;
  Qo::FormatThreePartKey(key, out, flags & 32 ? &plain : nullptr, flags & 64 ? &typed : nullptr,
                         flags & 128 ? u"Pre" : nullptr);
  CHECK(out.size() >= 25);
  // Without a name the text is all numbers and reads back as the same key.
  Qo::string16 bare;
  Qo::FormatThreePartKey(key, bare, nullptr, nullptr, nullptr);
  Qo::ThreePartKey back{0, 0, 0};
  CHECK(Qo::ParseThreePartKey(back, bare.c_str(), 0, 0, nullptr, nullptr));
  CHECK(back.id == key.id && back.kind == key.kind && back.scope == key.scope);
}

void CheckDouble(const uint8_t* data, size_t size) {
  if (size < 11) return;
  double value;
  std::memcpy(&value, data, sizeof value);
  size_t room = data[8] % 48;
  int precision = static_cast<int>(data[9] % 48) - 4;
  bool exponent = data[10] & 1;
  char* dest = new char[room ? room : 1];
  char16_t* wide = new char16_t[room ? room : 1];
  char* r8 = Qo::DoubleToText8(value, dest, room, precision, exponent);
  char16_t* r16 = Qo::DoubleToText16(value, wide, room, precision, exponent);
  CHECK(r8 == nullptr || r8 == dest);
  CHECK((r8 == nullptr) == (r16 == nullptr));
  if (room) {
    size_t n = 0;
    while (n < room && dest[n]) ++n;
    CHECK(n < room);  // terminated inside the buffer, cut or not
    for (size_t i = 0; i <= n; ++i) CHECK(wide[i] == static_cast<unsigned char>(dest[i]));
  }
  delete[] dest;
  delete[] wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  CheckDouble(data, size);

  size_t length = 0;
  while (length < size && data[length]) ++length;
  char* text = new char[length + 1];  // exact size: reading past the terminator is caught
  std::memcpy(text, data, length);
  text[length] = 0;
  ParseEveryBase(text, length);
  delete[] text;

  // 16-bit text from byte pairs (so units above 0xFF occur) or from widened bytes.
  const bool pairs = flags & 1;
  size_t units = 0;
  if (pairs) {
    while (2 * units + 1 < size && (data[2 * units] | data[2 * units + 1])) ++units;
  } else {
    units = length;
  }
  char16_t* wide = new char16_t[units + 1];
  for (size_t i = 0; i < units; ++i)
    wide[i] = pairs ? static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8) : data[i];
  wide[units] = 0;
  ParseEveryBase(wide, units);
  CheckKey(wide, units, flags);
  delete[] wide;
  return 0;
}
