// SPDX-License-Identifier: Apache-2.0
// getName: one immutable name object per kind.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>

#include "kind_names_form.h"
#include "velkor/velkor.h"

namespace velkor {
namespace {

static_assert(std::is_same_v<decltype(getName<R>()), const std::string&>);
static_assert(std::is_empty_v<R> && std::is_empty_v<C> && std::is_empty_v<W>);

struct NameCase {
  const std::string& (*get)();
  const char* expected;
} const kNameCases[] = {{&getName<R>, "R"}, {&getName<C>, "C"}, {&getName<W>, "W"}};

TEST(KindNamesTest, EachKindHasOneNameObject) {
  for (const NameCase& c : kNameCases) {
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

// Each name reads as a string: its size, its characters and their NUL, kept inside
// the object (nothing allocated). Where the names are laid down as byte images of a
// short string, those bytes are exactly what the runtime writes when it builds the
// same string.
TEST(KindNamesTest, NamesReadAsTheRuntimesOwnStrings) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.expected);
    const std::string& name = c.get();
    const char* object = reinterpret_cast<const char*>(&name);
    EXPECT_EQ(name.size(), 1u);
    EXPECT_EQ(name.length(), 1u);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.c_str(), name.data());
    EXPECT_EQ(name.data()[0], c.expected[0]);
    EXPECT_EQ(name.c_str()[1], '\0');
    EXPECT_EQ(std::string_view(name), c.expected);
    EXPECT_EQ(name.compare(c.expected), 0);
    EXPECT_GE(name.data(), object);
    EXPECT_LT(name.data(), object + sizeof(std::string));
    const std::string copy = name;
    EXPECT_EQ(copy, c.expected);
    EXPECT_EQ(copy + name, std::string(2, c.expected[0]));

#if VELKOR_TEST_KIND_NAMES_IMAGE
    alignas(std::string) unsigned char built[sizeof(std::string)] = {};
    std::string* made = new (built) std::string(c.expected);
    EXPECT_EQ(std::memcmp(built, object, sizeof(std::string)), 0);
    std::destroy_at(made);
#endif
  }
}

// What the build believes of the names' form, which decides what the other tests
// expect of them (read before initialisers, no initialiser in their object), is the
// form the names really take where they are compiled.
TEST(KindNamesTest, TheBuildKnowsTheirForm) {
  EXPECT_EQ(VELKOR_TEST_KIND_NAMES_IMAGE != 0, VELKOR_KIND_NAMES_FORM == 2);
  EXPECT_EQ(VELKOR_TEST_CONSTANT_KIND_NAMES != 0, VELKOR_KIND_NAMES_FORM != 0);
}

}  // namespace
}  // namespace velkor
