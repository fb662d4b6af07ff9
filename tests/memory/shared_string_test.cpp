/*
 * Checks the owning strings string8 and string16 through their public calls: the empty state,
 * growth, edits whose source lies inside the same string, clamped erases, copies and comparison.
 * Each edit that can fail returns a bool, which the tests assert before reading the content. Text
 * reads data() and size(), so zeros inside the content are kept, and ExpectTerminated checks the
 * zero just past the end.
 */
#include "memory/shared_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

std::string Text(const Qo::string8& s) {
  return std::string(s.data(), s.size());
}

// The zero after the last unit is part of the contract: c_str() is handed to the OS.
void ExpectTerminated(const Qo::string8& s) {
  // A string with no buffer must have size zero; any other string keeps its size within its
  // capacity.
  ASSERT_LE(s.size(), s.capacity() == 0 ? 0u : s.capacity());
  EXPECT_EQ(s.c_str()[s.size()], 0);
}

TEST(SharedString, EmptyStringsShareOneBufferAndOwnNoMemory) {
  Qo::string16 a, b;
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.c_str()[0], 0);

  // Operations that leave a string empty never write to the shared buffer or allocate.
  Qo::string16 c(u"");
  // A null pointer must give the same empty string as an empty literal.
  Qo::string16 d(nullptr);
  a.clear();
  a.erase(0);
  a.pop_back();
  EXPECT_TRUE(a.resize(0));
  EXPECT_TRUE(a.assign(u"x", 0));
  EXPECT_TRUE(a.insert(0, u"x", 0));
  for (const Qo::string16* s : {&a, &c, &d}) {
    EXPECT_EQ(s->capacity(), 0u);
    EXPECT_EQ(s->data(), b.data());
  }

  // A moved-from string is empty again and owns nothing.
  Qo::string16 owner(u"owned");
  const char16_t* storage = owner.data();
  Qo::string16 taken(std::move(owner));
  EXPECT_EQ(taken.data(), storage);
  EXPECT_EQ(owner.data(), b.data());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(owner.capacity(), 0u);
  // Move-assigning a string to itself through a reference must leave its content in place.
  Qo::string16& alias = taken;
  taken = std::move(alias);
  EXPECT_TRUE(taken == u"owned");
}

TEST(SharedString, GrowthKeepsTheContent) {
  Qo::string8 s;
  std::string expected;
  uint32_t capacity = 0, reallocations = 0;
  for (int i = 0; i < 5000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    // Every third step adds two units and the others one, so 5000 steps give 1667 times 2 plus
    // 3333, that is 6667 units.
    ASSERT_TRUE(i % 3 ? s.append(c) : s.append("xy", 2));
    expected += i % 3 ? std::string(1, c) : "xy";
    if (s.capacity() != capacity) {
      ++reallocations;
      capacity = s.capacity();
    }
  }
  EXPECT_EQ(Text(s), expected);
  ExpectTerminated(s);
  EXPECT_LT(reallocations, 40u);  // geometric growth, not one allocation per append

  ASSERT_TRUE(s.reserve(20000));
  EXPECT_EQ(Text(s), expected);
  ASSERT_TRUE(s.resize(s.size() + 3, '!'));
  EXPECT_EQ(Text(s), expected + "!!!");
  ASSERT_TRUE(s.resize(2));
  EXPECT_EQ(Text(s), "xy");
  ExpectTerminated(s);
  // The call fails and leaves the string unchanged.
  EXPECT_FALSE(s.reserve(0xFFFFFFF0u));  // refused, and the string is unchanged
  EXPECT_EQ(Text(s), "xy");
}

TEST(SharedString, InsertAndAssignOfAPartOfItself) {
  struct Case {
    uint32_t pos, from, count;
    const char* expected;
  };
  // A full buffer forces the insert to reallocate while reading from the old one.
  const Case cases[] = {
      {0, 2, 3, "cdeabcdefg"}, {7, 0, 7, "abcdefgabcdefg"}, {3, 3, 4, "abcdefgdefg"},
      {99, 5, 2, "abcdefgfg"}, {1, 6, 1, "agbcdefg"},
  };
  for (const Case& c : cases) {
    for (bool full : {true, false}) {
      Qo::string8 s;
      // A capacity of 7 exactly holds "abcdefg", so any insert must reallocate while its source
      // still points into the old buffer; a capacity of 64 inserts in place.
      ASSERT_TRUE(s.reserve(full ? 7 : 64));
      ASSERT_TRUE(s.assign("abcdefg", 7));
      // For example, case {0, 2, 3} inserts "cde" at the front and gives "cdeabcdefg"; a position
      // past the end, as in case {99, 5, 2}, appends.
      ASSERT_TRUE(s.insert(c.pos, s.data() + c.from, c.count));
      EXPECT_EQ(Text(s), c.expected) << c.pos << " " << c.from << " " << full;
      ExpectTerminated(s);
    }
  }

  Qo::string8 twice("abc");
  ASSERT_TRUE(twice.append(twice));
  EXPECT_EQ(Text(twice), "abcabc");
  ASSERT_TRUE(twice.assign(twice.data() + 2, 3));
  EXPECT_EQ(Text(twice), "cab");
  // The source is the string's own buffer, one unit in.
  twice = twice.c_str() + 1;
  EXPECT_EQ(Text(twice), "ab");
  ExpectTerminated(twice);
}

TEST(SharedString, EraseClampsAndKeepsTheTerminator) {
  struct Case {
    uint32_t pos, count;
    const char* expected;
  };
  // A position at or past the end erases nothing, and a count that runs past the end, npos
  // included, stops at the end.
  const Case cases[] = {
      {2, 3, "abfg"},     {0, 1, "bcdefg"},  {5, Qo::string8::npos, "abcde"},
      {4, 100, "abcd"},   {0, 7, ""},        {7, 1, "abcdefg"},
      {99, 1, "abcdefg"}, {3, 0, "abcdefg"},
  };
  for (const Case& c : cases) {
    Qo::string8 s("abcdefg");
    s.erase(c.pos, c.count);
    EXPECT_EQ(Text(s), c.expected) << c.pos << " " << c.count;
    ExpectTerminated(s);
  }
  Qo::string8 s("ab");
  s.pop_back();
  EXPECT_EQ(Text(s), "a");
  ExpectTerminated(s);
}

TEST(SharedString, CopiesAreIndependentAndCompareByUnits) {
  // Seven units with a zero in the middle, so the literal stops short of the string's end.
  Qo::string16 a(u"one\0two", 7);
  Qo::string16 b(a);
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.data(), b.data());
  b[0] = u'O';
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == u"one");  // the zero inside counts
  EXPECT_FALSE(a == Qo::string16(u"one"));
  a = b;
  EXPECT_TRUE(a == b);
  const Qo::string16& alias = a;
  a = alias;
  EXPECT_TRUE(a == b);
}

}  // namespace
