// velkor-path BASE PATH...: resolves each PATH against BASE with
// velkor::path_get_absolute and prints one result per line.

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "velkor/velkor.h"

namespace {

constexpr const char* kUsage =
    "Usage: velkor-path BASE PATH...\n"
    "\n"
    "Resolves each PATH against BASE, purely as text, and prints one result per line.\n"
    "No file system is consulted and no link is followed.\n"
    "\n"
    "  - A PATH that begins with '/' is printed unchanged; BASE is not used.\n"
    "  - Otherwise the components of PATH are applied, in order, to those of BASE:\n"
    "      '.'    is skipped;\n"
    "      '..'   removes the last component so far, even the root '/';\n"
    "      other  components are appended, empty ones too (so 'a//b' keeps its '//').\n"
    "    BASE itself is taken literally: its own '.' and '..' are not interpreted,\n"
    "    and only one empty last component is dropped: '/data', '/data/' and\n"
    "    '/data//' give '/data/x' for 'x', while '/data///' gives '/data//x'.\n"
    "  - A PATH whose '..' finds nothing left to remove climbs above BASE: it is\n"
    "    reported on stderr, the other PATHs are still resolved, and the exit\n"
    "    status is 1.\n"
    "\n"
    "Examples: velkor-path /data/app ../x lib/./a.so   prints /data/x and /data/app/lib/a.so\n"
    "\n"
    "Exit status: 0 if every PATH resolved, 1 if one climbed above BASE, 2 on wrong usage.\n"
    "'--' before BASE ends the options, for a BASE that begins with '-'.\n";

int resolveAll(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;
  if (argc - first < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const char* base = argv[first];
  int status = 0;
  std::vector<char> out;
  for (int i = first + 1; i < argc; ++i) {
    const char* path = argv[i];
    // The most a result can need: its length is at most strlen(base) + strlen(path) + 1.
    out.resize(std::strlen(base) + std::strlen(path) + 2);
    if (velkor::path_get_absolute(out.data(), path, base) < 0) {
      std::fprintf(stderr, "velkor-path: %s: climbs above what %s holds\n", path, base);
      status = 1;
      continue;
    }
    std::puts(out.data());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return resolveAll(argc, argv);
  } catch (const std::exception& error) {  // out of memory for a result buffer
    std::fprintf(stderr, "velkor-path: %s\n", error.what());
    return 2;
  }
}
