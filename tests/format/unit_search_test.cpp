// The 16-bit block searches against the unit-at-a-time search, on texts that end at the
// last unit of a readable page with an unreadable page after it: a block read that
// strayed past the terminator's page would fault.
#include "format/unit_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace {

// A readable page followed by a reserved, unreadable one.
class GuardedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    pageSize = Qo::Platform::PageSize();
    base = static_cast<char*>(Qo::Platform::MemReserve(2 * pageSize));
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(Qo::Platform::MemCommit(base, pageSize));
  }
  void TearDown() override {
    if (base) Qo::Platform::MemRelease(base, 2 * pageSize);
  }
  // Units placed so that the last one is the page's last; returns the first.
  char16_t* PlaceAtEnd(const std::vector<char16_t>& units) {
    char16_t* start = reinterpret_cast<char16_t*>(base + pageSize) - units.size();
    std::memcpy(start, units.data(), units.size() * sizeof(char16_t));
    return start;
  }
  size_t pageSize = 0;
  char* base = nullptr;
};

const char16_t* Reference(const char16_t* p, bool stopAtPercent) {
  while (*p && (!stopAtPercent || *p != u'%')) ++p;
  return p;
}

// Units that a word-at-a-time test can confuse with a stop: values one off zero or '%',
// the top bit set, '%' in the other byte.
constexpr char16_t kTricky[] = {1,      0x100,  0x8000, 0xFFFF, 0x24,   0x26, 0x2500,
                                0x8025, 0xFF25, 0x2525, 0x7FFF, 0x0080, u'a', 0xD83D};

void CheckAllForms(const char16_t* text, bool stopAtPercent) {
  const char16_t* expected = Reference(text, stopAtPercent);
  ASSERT_EQ(Qo::search16::FindWords(text, stopAtPercent), expected);
  if (Qo::search16::HasVectorSearch16()) {
    ASSERT_EQ(Qo::search16::FindVectors(text, stopAtPercent), expected);
  }
  if (Qo::search16::HasWideVectorSearch16()) {
    ASSERT_EQ(Qo::search16::FindWideVectors(text, stopAtPercent), expected);
  }
  if (stopAtPercent) {
    ASSERT_EQ(Qo::FindPercentOrEnd16(text), expected);
  } else {
    ASSERT_EQ(Qo::TextLength16(text), static_cast<uint32_t>(expected - text));
  }
}

// Every start position within a 64-byte block (the text's length moves it), every place
// of the stop in its block (units after the terminator move it), every length up to a few
// blocks; the units before the start are zeros and '%', which must not count. With nothing
// after it the terminator is the page's last unit.
TEST_F(GuardedPage, BlockSearchesMatchTheUnitSearchUpToThePageEnd) {
  std::mt19937 rng(11);
  constexpr size_t kLead = 16;
  for (size_t after = 0; after < 16; ++after) {
    for (size_t length = 0; length <= 70; ++length) {
      for (int percentAt = -1; percentAt < static_cast<int>(length); percentAt += 3) {
        std::vector<char16_t> units(kLead + length + 1 + after);
        for (size_t i = 0; i < kLead; ++i) units[i] = i % 2 ? u'%' : 0;
        for (size_t i = kLead; i < units.size(); ++i)
          units[i] = kTricky[rng() % std::size(kTricky)];
        if (percentAt >= 0) units[kLead + percentAt] = u'%';
        units[kLead + length] = 0;
        char16_t* start = PlaceAtEnd(units);
        SCOPED_TRACE(testing::Message()
                     << "length " << length << " after " << after << " percent at " << percentAt);
        CheckAllForms(start + kLead, true);
        CheckAllForms(start + kLead, false);
      }
    }
  }
}

// A unit of one after a zero just before the start: a word-wide subtraction would borrow
// from the zero and mark the one as a terminator.
TEST_F(GuardedPage, ZerosBeforeTheStartDoNotBorrowIntoTheText) {
  for (size_t lead = 1; lead < 16; ++lead) {
    for (size_t length = 1; length < 20; ++length) {  // the start's place in its block
      std::vector<char16_t> units(lead, 0);
      units.resize(lead + length, 1);
      units.back() = 0x26;
      units.push_back(0);
      char16_t* start = PlaceAtEnd(units);
      CheckAllForms(start + lead, true);
      CheckAllForms(start + lead, false);
    }
  }
}

// Text that does not start on a unit boundary is read unit by unit, from any address.
TEST_F(GuardedPage, TextOffTheUnitBoundaryIsSearchedUnitByUnit) {
  const char16_t units[] = {u'a', 0x2500, u'b', u'%', u'c', 0};
  char* end = base + pageSize;
  char* start = end - sizeof units - 1;  // odd address, text ending one byte before the page end
  std::memcpy(start, units, sizeof units);
  auto* text = reinterpret_cast<const char16_t*>(start);
  EXPECT_EQ(reinterpret_cast<const char*>(Qo::FindPercentOrEnd16(text)) - start, 6);
  EXPECT_EQ(Qo::TextLength16(text), 5u);
}

}  // namespace
