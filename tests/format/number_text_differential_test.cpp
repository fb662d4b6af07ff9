// The text-to-integer and double-to-text routines against glibc on random inputs, drawn
// from the cases where the two are meant to agree (the table tests name the others).
// Only where the C library is glibc; the Windows runtime's conversions differ in details
// that are no concern of these routines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "format/number_text.h"

namespace {

#if defined(__GLIBC__)

const char kBlanks[] = " \t\n\v\f\r";
const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Characters that may follow the digits: some are digits in larger bases, some never.
const char kTrailers[] = "xX-+ .:_gGzZ09\x80\xA0\xC0\xFF";

class StrtoDifferential : public ::testing::Test {
 protected:
  std::mt19937_64 rng{20261217};

  uint32_t Next(uint32_t bound) { return static_cast<uint32_t>(rng() % bound); }

  std::string MakeText(int base) {
    std::string text;
    for (uint32_t n = Next(4); n > 0; --n) text += kBlanks[Next(6)];
    uint32_t sign = Next(3);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    int digitBase = base == 0 ? 10 : base;
    if ((base == 0 || base == 16) && Next(3) == 0) {
      text += Next(2) ? "0x" : "0X";
      digitBase = 16;
    } else if (base == 0 && Next(3) == 0) {
      text += '0';
      digitBase = 8;
    }
    uint32_t length = Next(8) == 0 ? 20 + Next(60) : Next(24);
    if (Next(6) == 0) text.append(Next(30), '0');
    for (uint32_t i = 0; i < length; ++i) {
      char c = kDigits[Next(static_cast<uint32_t>(digitBase))];
      text += Next(2) ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (uint32_t n = Next(3); n > 0; --n) text += kTrailers[Next(sizeof kTrailers - 1)];
    return text;
  }

  // The places where the two differ by design: a "0x" (or C23's "0b") prefix without a
  // digit after it, and a no-break space where the number would start.
  static bool Agrees(const std::string& text, int base) {
    size_t i = text.find_first_not_of(kBlanks);
    if (i == std::string::npos) return true;
    if (text[i] == '+' || text[i] == '-') ++i;
    if (static_cast<unsigned char>(text[i]) == 0xA0) return false;
    if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && (base == 0 || base == 16))
      return std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0;
    if (text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B') && (base == 0 || base == 2))
      return false;
    return true;
  }
};

TEST_F(StrtoDifferential, SignedAndUnsignedAgainstGlibc) {
  int compared = 0;
  for (int run = 0; run < 60000; ++run) {
    int base = Next(5) == 0 ? 0 : 2 + static_cast<int>(Next(35));
    if (Next(3) == 0) base = Next(2) ? 10 : 16;
    const std::string text = MakeText(base);
    if (!Agrees(text, base)) continue;
    const char* s = text.c_str();
    const bool isUnsigned = run % 2;
    errno = 0;
    char* theirEnd = nullptr;
    uint64_t theirs = isUnsigned ? std::strtoull(s, &theirEnd, base)
                                 : static_cast<uint64_t>(std::strtoll(s, &theirEnd, base));
    const int theirErrno = errno;
    // The unsigned form negates an overflowing negative text's maximum (1, not all bits).
    if (isUnsigned && theirErrno == ERANGE && text.find('-') != std::string::npos) continue;
    errno = 0;
    const char* ourEnd = nullptr;
    uint64_t ours = isUnsigned ? Qo::Strtoui64_8(s, &ourEnd, base)
                               : static_cast<uint64_t>(Qo::Strtoi64_8(s, &ourEnd, base));
    const int ourErrno = errno;
    ASSERT_EQ(ours, theirs) << '"' << text << "\" base " << base << " unsigned " << isUnsigned;
    ASSERT_EQ(ourEnd, theirEnd) << '"' << text << "\" base " << base;
    ASSERT_EQ(ourErrno, theirErrno) << '"' << text << "\" base " << base;
    ++compared;
  }
  EXPECT_GT(compared, 50000);
}

// glibc's "%.*f" with the zeros that end the fraction, and then a bare point, removed.
std::string TrimmedFixed(double value, int precision) {
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

int ExponentOf(const char* scientific) {
  return std::atoi(std::strchr(scientific, 'e') + 1);
}

// The exponent-form text built from glibc's digits: X is the exact decimal exponent (401
// significant digits cannot round a double up to a power of ten); the mantissa is glibc's
// "%.*e" mantissa, or "10" where rounding to precision + 1 digits reached the next power.
std::string ExpectedWithExponent(double value, int precision) {
  char buffer[2048];
  int x = 0;
  if (value != 0) {
    std::snprintf(buffer, sizeof buffer, "%.400e", value);
    x = ExponentOf(buffer);
  }
  if (x >= -4 && x < precision) return TrimmedFixed(value, precision);
  std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
  std::string mantissa(buffer, std::strchr(buffer, 'e'));
  if (ExponentOf(buffer) != x) {
    mantissa = std::signbit(value) ? "-10" : "10";
  } else if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + (x < 0 ? "e-" : "e+") + std::to_string(x < 0 ? -x : x);
}

TEST(DoubleToTextDifferential, FixedAndExponentFormsAgainstGlibcDigits) {
  std::mt19937_64 rng(424242);
  char ours[2048];
  char16_t wide[2048];
  for (int run = 0; run < 20000; ++run) {
    double value;
    uint64_t bits = rng();
    if (run % 3 == 0) {
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else if (run % 3 == 1) {
      value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 140) - 110);
    } else {
      // Values just below a power of ten, where the mantissa rounds up to ten.
      value = std::pow(10.0, static_cast<int>(rng() % 40) - 20) *
              (1 - std::ldexp(1, -20 - static_cast<int>(rng() % 33)));
    }
    if (rng() % 2) value = -value;
    const int precision =
        run % 7 == 0 ? static_cast<int>(rng() % 60) : static_cast<int>(rng() % 21);
    const bool exponent = run % 2 == 0;
    const std::string expected =
        exponent ? ExpectedWithExponent(value, precision) : TrimmedFixed(value, precision);
    ASSERT_EQ(Qo::DoubleToText8(value, ours, sizeof ours, precision, exponent), ours);
    ASSERT_EQ(std::string(ours), expected)
        << std::hexfloat << value << " precision " << precision << " exponent " << exponent;
    ASSERT_EQ(Qo::DoubleToText16(value, wide, 2048, precision, exponent), wide);
    ASSERT_EQ(std::u16string(wide), std::u16string(expected.begin(), expected.end()));
  }
}

#endif  // __GLIBC__

}  // namespace
