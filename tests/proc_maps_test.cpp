// SPDX-License-Identifier: Apache-2.0
// The checked build's reading of /proc/self/maps: each field of a line, lines that
// are not mappings, and a file read to its end line by line, whatever descriptor it
// gets.

#include "proc_maps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velkor::internal::checked {
namespace {

TEST(ProcMapsTest, EachFieldOfALine) {
  char line[] =
      "7f3a2000-7f3a5000 r-xp 1008c000 fd:1b 1234567                   "
      "/data/app/base.apk";
  Mapping mapping{};
  ASSERT_TRUE(parseMapping(line, mapping));
  EXPECT_EQ(mapping.start, 0x7f3a2000u);
  EXPECT_EQ(mapping.end, 0x7f3a5000u);
  EXPECT_TRUE(mapping.readable);
  EXPECT_EQ(mapping.offset, 0x1008c000u);
  EXPECT_EQ(mapping.device, std::uint64_t{0xfd} << 32 | 0x1b);
  EXPECT_EQ(mapping.inode, 1234567u);
  EXPECT_STREQ(mapping.path, "/data/app/base.apk");

  char anonymous[] = "7f3a2c000000-7f3a2c021000 ---p 00000000 00:00 0 ";
  ASSERT_TRUE(parseMapping(anonymous, mapping));
  EXPECT_FALSE(mapping.readable);
  EXPECT_EQ(mapping.device, 0u);
  EXPECT_EQ(mapping.inode, 0u);
  EXPECT_STREQ(mapping.path, "");
}

TEST(ProcMapsTest, LinesThatAreNoMapping) {
  const char* lines[] = {
      "",
      "7f3a2c000000 r-xp 00000000 fd:01 12 /x",
      "7f3a2c000000-7f3a2c021000",
      "7f3a2c000000-7f3a2c021000-r-xp 00000000 fd:01 12 /x",
      "7f3a2000+7f3a5000 r-xp 00000000 fd:01 12 /x",
      "7f3a2c000000-7f3a2c021000 r-xp",
      "7f3a2c000000-7f3a2c021000 r-xp 00000000 fd 12 /x",
  };
  for (const char* text : lines) {
    SCOPED_TRACE(text);
    std::string copy = text;
    Mapping mapping{};
    EXPECT_FALSE(parseMapping(copy.data(), mapping));
  }
}

TEST(ProcMapsTest, AFileIsReadToItsEndLineByLine) {
  char path[] = "/tmp/velkor-proc-maps-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // 2000 mappings after a line that is none, padded so that the last read of the file
  // holds one byte: the last mapping's newline.
  std::ostringstream lines;
  for (int i = 0; i < 2000; ++i) {
    lines << std::hex << 0x1000 * (i + 1) << "-" << 0x1000 * (i + 2) << " r--p 00000000 08:01 "
          << std::dec << i << "   /lib/library" << i << ".so\n";
  }
  const size_t chunk = sizeof gReadBuffer;
  std::string first = "not a mapping";
  while ((first.size() + 1 + lines.str().size()) % chunk != 1) first += ' ';
  std::ofstream(path) << first << "\n" << lines.str();
  // Standard input closed: the file gets descriptor 0.
  const int input = dup(0);
  close(0);
  std::vector<std::uint64_t> inodes;
  const bool whole = forEachMapping(
      [&](const Mapping& mapping) {
        inodes.push_back(mapping.inode);
        return true;
      },
      path);
  dup2(input, 0);
  close(input);
  EXPECT_TRUE(whole);
  ASSERT_EQ(inodes.size(), 2000u);
  for (std::uint64_t i = 0; i < 2000; ++i) ASSERT_EQ(inodes[i], i);

  // Stopped by its visitor.
  int visited = 0;
  EXPECT_TRUE(forEachMapping([&](const Mapping&) { return ++visited < 3; }, path));
  EXPECT_EQ(visited, 3);

  // A line longer than the buffer keeps its start, and the next line is whole.
  const std::string prefix = "1000-2000 r--p 00000000 08:01 7   ";
  std::ofstream(path) << prefix << std::string(3 * sizeof gLine, 'p') << "\n"
                      << "2000-3000 r--p 00000000 08:01 8   /lib/next.so\n";
  std::vector<std::string> paths;
  EXPECT_TRUE(forEachMapping(
      [&](const Mapping& mapping) {
        paths.emplace_back(mapping.path);
        return true;
      },
      path));
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], std::string(sizeof gLine - 1 - prefix.size(), 'p'));
  EXPECT_EQ(paths[1], "/lib/next.so");

  std::remove(path);
  const int opened = gMapsReads.load();
  EXPECT_FALSE(forEachMapping([](const Mapping&) { return true; }, path)) << "no such file";
  EXPECT_EQ(gMapsReads.load(), opened) << "a file that could not be opened counted as read";
}

}  // namespace
}  // namespace velkor::internal::checked
