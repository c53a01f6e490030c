// getName: one immutable name object per kind.

#include <gtest/gtest.h>

#include <type_traits>

#include "velkor/velkor.h"

namespace velkor {
namespace {

static_assert(std::is_same_v<decltype(getName<R>()), const std::string&>);
static_assert(std::is_empty_v<R> && std::is_empty_v<C> && std::is_empty_v<W>);

TEST(KindNamesTest, EachKindHasOneNameObject) {
  struct Case {
    const std::string& (*get)();
    const char* expected;
  } cases[] = {{&getName<R>, "R"}, {&getName<C>, "C"}, {&getName<W>, "W"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string& first = c.get();
    EXPECT_EQ(&c.get(), &first);
    EXPECT_EQ(first, c.expected);
    EXPECT_EQ(first.size(), 1u);
  }
  EXPECT_NE(&getName<R>(), &getName<C>());
  EXPECT_NE(&getName<C>(), &getName<W>());
  EXPECT_NE(&getName<R>(), &getName<W>());
}

}  // namespace
}  // namespace velkor
