// SPDX-License-Identifier: Apache-2.0
// path_get_absolute and its splitter: results, lengths, and the buffer contract.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "split_path.h"
#include "velkor/velkor.h"

namespace velkor {
namespace {

TEST(SplitPathTest, Components) {
  const std::string root = "/";
  struct Case {
    const char* text;
    std::vector<std::string> components;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a/", {"a"}},
      {"a//", {"a", ""}},
      {"a//b", {"a", "", "b"}},
      {"/", {root}},
      {"//", {root, ""}},
      {"///", {root, "", ""}},
      {"/a/b/", {root, "a", "b"}},
      {"/a/./../b", {root, "a", ".", "..", "b"}},
      {"./", {"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(splitPath(c.text), c.components);
  }
}

// The splitter reads eight bytes at a time and keeps the places of the first 64
// slashes: slashes on each side of every eight-byte boundary, and paths deeper than
// 64, split as one character at a time would.
TEST(SplitPathTest, SlashesAtEveryPlaceAndDepth) {
  auto slowSplit = [](const std::string& text) {
    std::vector<std::string> components;
    size_t start = 0;
    if (!text.empty() && text[0] == '/') {
      components.emplace_back("/");
      start = 1;
    }
    for (size_t at; (at = text.find('/', start)) != std::string::npos; start = at + 1) {
      components.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) components.push_back(text.substr(start));
    return components;
  };
  std::vector<std::string> texts;
  for (size_t at = 0; at < 24; ++at) {
    std::string text(24, 'x');
    text[at] = '/';
    texts.push_back(text);
    text[(at + 7) % 24] = '/';
    texts.push_back(text);
  }
  for (int depth : {63, 64, 65, 66, 130}) {
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "/d" + std::to_string(i % 10);
    texts.push_back(deep);
    texts.push_back(deep.substr(1) + "//");
    texts.push_back(std::string(static_cast<size_t>(depth), '/'));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitPath(text.c_str()), slowSplit(text));
  }
}

constexpr int kClimbsAboveBase = -3;

// Resolves into a buffer of exactly the documented size, checking that nothing
// past the terminator is written.
struct Resolved {
  int result;
  std::string text;
};
Resolved resolve(const char* base, const char* path) {
  const size_t needed = std::strlen(base) + std::strlen(path) + 2;
  const char kCanary = '\x7f';
  std::vector<char> buffer(needed + 16, kCanary);
  int result = path_get_absolute(buffer.data(), path, base);
  if (result < 0) {
    for (char c : buffer) EXPECT_EQ(c, kCanary) << "out was written on failure";
    return {result, ""};
  }
  EXPECT_LE(static_cast<size_t>(result) + 1, needed);
  EXPECT_EQ(buffer[result], '\0');
  for (size_t i = result + 1; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kCanary) << "written past the terminator at " << i;
  }
  return {result, std::string(buffer.data())};
}

TEST(PathGetAbsoluteTest, Resolution) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;  // null for -3
  } cases[] = {
      // Climbing and appending.
      {"/data/app", "../x", "/data/x"},
      {"/data/app", "x", "/data/app/x"},
      {"/data/app/", "x", "/data/app/x"},
      {"a", "b", "a/b"},
      {"/r", "x/../y", "/r/y"},
      {"/r", "..", "/"},
      // A path that adds nothing gives the joined base.
      {"/data/app/", "", "/data/app"},
      {"/data/app/", ".", "/data/app"},
      {"/data/app/", "./", "/data/app"},
      {"", "", ""},
      // An empty base gives a relative result.
      {"", "x", "x"},
      {"", "x/..", ""},
      // ".." removes the root component like any other.
      {"/", "..", ""},
      {"/a", "../../x", "x"},
      {"/a/b", "../../../", ""},
      // No separator after the root, even across an empty component.
      {"/", "x", "/x"},
      {"//", "x", "/x"},
      {"///", "x", "/x"},
      // Only one trailing empty component of the base is dropped.
      {"/data//", "x", "/data/x"},
      {"/data///", "x", "/data//x"},
      // ... and it is dropped before the path is applied, so a ".." never removes it.
      {"a//", "..", ""},
      {"a//", "../..", nullptr},
      {"a///", "../..", ""},
      {"a///", "../../..", nullptr},
      {"/a//", "../..", ""},
      {"/a//", "../../..", nullptr},
      // Inner empty components survive, in the base and in the path.
      {"a//b", "c", "a//b/c"},
      {"/r", "a//b", "/r/a//b"},
      {"/r", "x/", "/r/x"},
      {"/r", "x//", "/r/x/"},
      // The base is taken literally.
      {"/a/../b", "c", "/a/../b/c"},
      {"/a/b/.", "..", "/a/b"},
      {"a/..", "..", "a"},
      // Names that only begin with dots are ordinary.
      {"/r", "...", "/r/..."},
      {"/r", ".x", "/r/.x"},
      {"/r", "..x", "/r/..x"},
      // Failures.
      {"", "..", nullptr},
      {"/", "../..", nullptr},
      {"/a", "../../../x", nullptr},
      {"a", "../../b/c/d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("base \"") + c.base + "\", path \"" + c.path + "\"");
    Resolved resolved = resolve(c.base, c.path);
    if (c.expected == nullptr) {
      EXPECT_EQ(resolved.result, kClimbsAboveBase);
    } else {
      EXPECT_EQ(resolved.text, c.expected);
      EXPECT_EQ(resolved.result, static_cast<int>(std::strlen(c.expected)));
    }
  }
}

TEST(PathGetAbsoluteTest, AbsolutePathIsCopiedAndBaseIsNotRead) {
  const char* paths[] = {"/etc/../y", "//x", "/", "/a/./b//"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    std::vector<char> out(std::strlen(path) + 1, '\x7f');
    // A base that is no string at all: reading it would be caught by the
    // sanitizers, and it would not end where a string must.
    EXPECT_EQ(path_get_absolute(out.data(), path, nullptr), static_cast<int>(std::strlen(path)));
    EXPECT_STREQ(out.data(), path);
  }
}

TEST(PathGetAbsoluteTest, FailureLeavesOutUntouched) {
  char out[8] = "keep";
  EXPECT_EQ(path_get_absolute(out, "..", ""), kClimbsAboveBase);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(path_get_absolute(out, "a/../../../b", "/"), kClimbsAboveBase);
  EXPECT_STREQ(out, "keep");
}

// Components of every length up to 40 are written whole: short ones are copied by fixed-size
// pieces, long ones by one call.
TEST(PathGetAbsoluteTest, ComponentsOfEveryLength) {
  for (size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    std::string name;
    for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + i % 26);
    const std::string base = std::string("/b/").append(name);
    const std::string path = std::string(name).append("/x");
    EXPECT_EQ(resolve(base.c_str(), path.c_str()).text, std::string(base).append("/").append(path));
    EXPECT_EQ(resolve(name.c_str(), name.c_str()).text, std::string(name).append("/").append(name));
  }
}

// Paths deeper than the resolver keeps on its stack resolve the same way.
TEST(PathGetAbsoluteTest, DeepPaths) {
  std::string down, up;
  for (int i = 0; i < 100; ++i) {
    down += "d/";
    up += "../";
  }
  EXPECT_EQ(resolve("/r", (down + "x").c_str()).text, "/r/" + down + "x");
  EXPECT_EQ(resolve("/r", (down + up + "x").c_str()).text, "/r/x");
  EXPECT_EQ(resolve("/r", (down + up + "../../x").c_str()).text, "x");
  EXPECT_EQ(resolve("/r", (down + up + "../../../x").c_str()).result, kClimbsAboveBase);
}

TEST(PathGetAbsoluteTest, ResultReachesTheLongestLength) {
  // strlen(base) + strlen(path) + 1 is reached, and never exceeded, for long inputs.
  const std::string base(300, 'b');
  const std::string path = std::string(200, 'p') + "/" + std::string(50, 'q');
  Resolved resolved = resolve(base.c_str(), path.c_str());
  EXPECT_EQ(resolved.text, base + "/" + path);
  EXPECT_EQ(static_cast<size_t>(resolved.result), base.size() + path.size() + 1);
}

}  // namespace
}  // namespace velkor
