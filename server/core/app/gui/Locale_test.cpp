// Under a window the toolkit sets the process locale from the environment at start-up; number
// texts must convert the same as without a window. Run with LC_ALL=ru_RU.UTF-8 by CTest.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/variant/Variant.h"

namespace tarvo {
namespace {

TEST(QtLocale, DecimalTextsIgnoreTheLocaleTheToolkitSet) {
  const char* env = std::getenv("LC_ALL");
  if (env && std::strncmp(env, "ru_RU", 5) == 0) {
    // The precondition that makes this test mean something: the toolkit did switch.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  EXPECT_EQ(Variant(std::string("1.5")).ToDouble(), 1.5);
  EXPECT_EQ(Variant(std::string("-2.25e3")).ToDouble(), -2250.0);
  EXPECT_THROW(Variant(std::string("1,5")).ToDouble(), VariantError);
  EXPECT_EQ(Variant(2.5).ToString(), "2.5");
}

}  // namespace
}  // namespace tarvo
