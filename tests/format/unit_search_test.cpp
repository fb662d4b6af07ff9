// The block searches and the run stores built on them against the unit-at-a-time search,
// on texts that end at the last unit of a readable page with an unreadable page after it:
// a block read that strayed past the terminator's page would fault.
#include "format/unit_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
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
constexpr char16_t kTricky[] = {1,      0x100,  0x8000, 0xFFFF, 0x24,   0x26,   0x2500, 0x8025,
                                0xFF25, 0x2525, 0x7FFF, 0x0080, 0xFF00, 0xFF80, u'a',   0xD83D};

constexpr Qo::search16::Form kForms[] = {Qo::search16::kWords, Qo::search16::kVectors,
                                         Qo::search16::kWideVectors};

bool Runs(Qo::search16::Form form) {
  return form == Qo::search16::kWords ||
         (form == Qo::search16::kVectors ? Qo::search16::HasVectorSearch16()
                                         : Qo::search16::HasWideVectorSearch16());
}

// Each store form on `text` with room for one unit fewer than the run and for exactly the
// run: the same stop as the unit search, the run stored when it fits and nothing else
// touched (guard units around it). When it does not fit, 8-bit forms store nothing and
// 16-bit ones at most the run's own units within the room (the 16-bit sinks then store
// that much of it anyway).
template <typename C, typename Store>
void CheckStores(const C* text, const C* expected, Store store) {
  const size_t length = static_cast<size_t>(expected - text);
  constexpr C kGuard = static_cast<C>(0x5A);
  std::vector<C> out(length + 40);
  for (Qo::search16::Form form : kForms) {
    if (!Runs(form)) continue;
    for (size_t space : {length ? length - 1 : 0, length}) {
      SCOPED_TRACE(testing::Message() << "form " << form << " space " << space);
      std::fill(out.begin(), out.end(), kGuard);
      ASSERT_EQ(store(form, out.data() + 4, text, static_cast<uint32_t>(space)), expected);
      const bool stored = length <= space;
      for (size_t i = 0; i < out.size(); ++i) {
        const bool inRun = stored && i >= 4 && i < 4 + length;
        const bool inRoom = sizeof(C) == 2 && !stored && i >= 4 && i < 4 + space;
        if (inRoom && out[i] != kGuard) {
          ASSERT_EQ(out[i], text[i - 4]) << "unit " << i;
        } else {
          ASSERT_EQ(out[i], inRun ? text[i - 4] : kGuard) << "unit " << i;
        }
      }
    }
  }
}

// Each whole-text copy: the length back, the text cut to the room and a terminator after
// it, nothing else touched.
void CheckCopies(const char16_t* text, size_t length) {
  constexpr char16_t kGuard = 0x5A;
  std::vector<char16_t> out(length + 48);
  for (Qo::search16::Form form : kForms) {
    if (!Runs(form)) continue;
    for (size_t space : {size_t(0), length ? length - 1 : 0, length, length + 33}) {
      SCOPED_TRACE(testing::Message() << "copy form " << form << " space " << space);
      std::fill(out.begin(), out.end(), kGuard);
      ASSERT_EQ(
          Qo::search16::CopyTextForm16(form, out.data() + 4, text, static_cast<uint32_t>(space)),
          length);
      const size_t stored = std::min(length, space);
      for (size_t i = 0; i < out.size(); ++i) {
        const char16_t want = i < 4 || i > 4 + stored ? kGuard : i == 4 + stored ? 0 : text[i - 4];
        ASSERT_EQ(out[i], want) << "unit " << i;
      }
    }
  }
}

void CheckAllForms(const char16_t* text, bool stopAtPercent) {
  const char16_t* expected = Reference(text, stopAtPercent);
  if (!stopAtPercent) CheckCopies(text, static_cast<size_t>(expected - text));
  CheckStores(
      text, expected,
      [stopAtPercent](Qo::search16::Form form, char16_t* dest, const char16_t* p, uint32_t space) {
        return Qo::search16::StoreForm16(form, dest, p, space, stopAtPercent);
      });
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

// The 8-bit run stores the same way: every start within a 64-byte block, every place of the
// stop, bytes that differ from '%' or zero in one bit, and zeros and '%' before the start.
TEST_F(GuardedPage, RunStoresOf8BitTextMatchTheByteSearchUpToThePageEnd) {
  std::mt19937 rng(5);
  constexpr char kBytes[] = {1,
                             0x24,
                             0x26,
                             0x05,
                             0x65,
                             static_cast<char>(0xA5),
                             static_cast<char>(0x80),
                             static_cast<char>(0xFF),
                             'a'};
  constexpr size_t kLead = 32;
  for (size_t after : {0, 9, 40}) {
    for (size_t length = 0; length <= 140; ++length) {
      for (int percentAt = -1; percentAt < static_cast<int>(length); percentAt += 6) {
        std::vector<char> bytes(kLead + length + 1 + after);
        for (size_t i = 0; i < kLead; ++i) bytes[i] = i % 2 ? '%' : 0;
        for (size_t i = kLead; i < bytes.size(); ++i) bytes[i] = kBytes[rng() % std::size(kBytes)];
        if (percentAt >= 0) bytes[kLead + percentAt] = '%';
        bytes[kLead + length] = 0;
        char* start = base + pageSize - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        const char* text = start + kLead;
        const char* expected = text;
        while (*expected && *expected != '%') ++expected;
        SCOPED_TRACE(testing::Message()
                     << "length " << length << " after " << after << " percent at " << percentAt);
        CheckStores(text, expected, Qo::search16::StoreRunForm8);
        ASSERT_EQ(Qo::StoreRun8(nullptr, text, 0), expected);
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
  for (Qo::search16::Form form : kForms) {
    if (!Runs(form)) continue;
    char16_t out[8] = {};
    EXPECT_EQ(
        reinterpret_cast<const char*>(Qo::search16::StoreForm16(form, out, text, 8, false)) - start,
        10);
    EXPECT_EQ(std::u16string(out), u"a\u2500b%c");
  }
}

// The same forms on texts in ordinary heap memory, of exactly their own size: a sanitizer
// build watches that memory, so a block read that the address checker was not told to
// pass over is reported there (the guarded pages above are mapped apart, unwatched).
TEST(UnitSearchForms, BlockReadsPassTheAddressChecker) {
  for (size_t length = 0; length <= 80; ++length) {
    std::vector<char16_t> text(length + 1, u'a');
    text[length] = 0;
    std::vector<char16_t> out(length + 1);
    for (Qo::search16::Form form : kForms) {
      if (!Runs(form)) continue;
      SCOPED_TRACE(testing::Message() << "form " << form << " length " << length);
      for (bool percent : {false, true})
        ASSERT_EQ(Qo::search16::StoreForm16(form, out.data(), text.data(),
                                            static_cast<uint32_t>(length), percent),
                  text.data() + length);
      ASSERT_EQ(Qo::search16::CopyTextForm16(form, out.data(), text.data(),
                                             static_cast<uint32_t>(length)),
                length);
      ASSERT_EQ(std::memcmp(out.data(), text.data(), (length + 1) * sizeof(char16_t)), 0);
    }
  }
}

}  // namespace
