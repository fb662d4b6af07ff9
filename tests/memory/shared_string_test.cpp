#include <gtest/gtest.h>

#include "memory/shared_string.h"

TEST(SharedString, EmptyOwnsNoMemory) {
  Qo::string16 a, b;
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(a.data(), b.data());
  EXPECT_EQ(a.c_str()[0], 0);
}
