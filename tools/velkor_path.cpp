// SPDX-License-Identifier: Apache-2.0
// velkor-path [--] BASE PATH... | --stdin [-0] [--] BASE: resolves each PATH against BASE with
// velkor::path_get_absolute and prints one result per line (or per NUL with -0).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/velkor.h"
#include "velkor/version.h"

namespace {

constexpr const char* kUsage =
    "Usage: velkor-path [--] BASE PATH...\n"
    "       velkor-path --stdin [-0] [--] BASE\n"
    "       velkor-path -h | --help | --version\n"
    "\n"
    "Resolves each PATH against BASE, purely as text, and prints one result per line.\n"
    "No file system is consulted and no link is followed. It is no containment check:\n"
    "a result may lie outside BASE ('/data/app' with '../x' gives '/data/x') and, from\n"
    "an absolute BASE, may become relative or empty ('/a' with '../..' gives '').\n"
    "\n"
    "  - A PATH that begins with '/' is printed unchanged; BASE is not used.\n"
    "  - Otherwise the components of PATH are applied, in order, to those of BASE:\n"
    "      '.'    is skipped;\n"
    "      '..'   removes the last component so far, even the root '/';\n"
    "      other  components are appended, empty ones too (so 'a//b' keeps its '//').\n"
    "    BASE itself is taken literally: its own '.' and '..' are not interpreted,\n"
    "    and only one empty last component is dropped: '/data', '/data/' and\n"
    "    '/data//' give '/data/x' for 'x', while '/data///' gives '/data//x'.\n"
    "  - A PATH with a '..' that finds nothing left to remove has no result: it is\n"
    "    reported on stderr, the other PATHs are still resolved, and the exit\n"
    "    status is 1.\n"
    "\n"
    "Options, before BASE:\n"
    "  --stdin     read the PATHs from standard input, one per line (the last\n"
    "              newline may be left out; a CR before a newline is part of the\n"
    "              PATH), instead of from the arguments; one line out for each\n"
    "              line in, empty for a line without a result\n"
    "  -0          with --stdin: PATHs in and results out are ended by NUL bytes\n"
    "              instead of newlines, so that any path can pass (as xargs -0)\n"
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of the options, for a BASE that begins with '-'\n"
    "\n"
    "Examples:\n"
    "  velkor-path /data/app ../x lib/./a.so     prints /data/x and /data/app/lib/a.so\n"
    "  find lib -print0 | velkor-path --stdin -0 /data/app | xargs -0 ls -d\n"
    "\n"
    "Exit status: 0 if every PATH resolved; 1 if a PATH had a '..' with nothing left to\n"
    "remove, an input line held a NUL byte (without -0), the input could not be read or\n"
    "the output could not be written; 2 on wrong usage.\n";

// Follows the message of a usage error in place of the full kUsage text, so the line that says
// what is wrong stays visible.
constexpr const char* kTryHelp = "Try 'velkor-path --help'.\n";

// Usage errors: one line on what is wrong, one on where to look.
int usageError(const std::string& what) {
  std::fprintf(stderr, "velkor-path: %s\n%s", what.c_str(), kTryHelp);
  // Status 2 is kept for wrong usage; run returns it unchanged, before any PATH is resolved.
  return 2;
}

// `text` quoted for a one-line message: control characters escaped, and a very long
// text shortened to its two ends.
std::string quoted(std::string_view text) {
  // Both limits count bytes before escaping. A text of 81 bytes is cut to 36 + 36 of its own
  // around "[...]", while one of 80 control characters is shown whole and grows to as many as 320
  // characters.
  constexpr size_t kMaxShown = 80;
  constexpr size_t kEndShown = 36;
  std::string shown;
  auto append = [&shown](std::string_view part) {
    // The bytes must be unsigned: where char is signed, those from 0x80 up would be negative, pass
    // the c < 0x20 test and be escaped. As it is, UTF-8 text goes through unchanged.
    for (unsigned char c : part) {
      if (c == '\n') {
        shown += "\\n";
      } else if (c == '\t') {
        shown += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        // Room for a backslash, 'x', two hex digits and the final NUL: byte 0x1b becomes \x1b.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
      } else {
        shown += static_cast<char>(c);
      }
    }
  };
  if (text.size() <= kMaxShown) {
    append(text);
  } else {
    append(text.substr(0, kEndShown));
    shown += "[...]";
    append(text.substr(text.size() - kEndShown));
  }
  return "'" + shown + "'";
}

class Resolver {
 public:
  Resolver(const char* base, char separator) : mBase(base), mSeparator(separator) {}

  // Resolves one PATH and writes its result. From an input `line` (counted from 1; 0
  // for an argument), a PATH without a result still writes its record, empty, so that
  // the output keeps to the input line for line, and its error names the line. False
  // once the output has failed.
  bool resolve(const char* path, unsigned long line = 0) {
    // A result is at most strlen(base) + strlen(path) + 1 characters long.
    mOut.resize(std::strlen(mBase) + std::strlen(path) + 2);
    int length = velkor::path_get_absolute(mOut.data(), path, mBase);
    if (length < 0) {
      std::fprintf(stderr, "velkor-path: %s%s against %s: a '..' finds nothing left to remove\n",
                   inputLine(line).c_str(), quoted(path).c_str(), quoted(mBase).c_str());
      mStatus = 1;
      return line == 0 || writeRecord(0);
    }
    return writeRecord(static_cast<size_t>(length));
  }

  void fail(int status) { mStatus = status; }

  // An input line without a result: its record, empty.
  bool skip() {
    mStatus = 1;
    mOut.resize(1);
    return writeRecord(0);
  }

  // The exit status, once everything is written out.
  int finish() {
    if (std::fflush(stdout) != 0) mWriteError = errno;
    // The stream's error flag also covers output whose return value was not checked, such as the
    // help and version text.
    if (mWriteError != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "velkor-path: write error: %s\n",
                   mWriteError != 0 ? std::strerror(mWriteError) : "unknown cause");
      return 1;
    }
    return mStatus;
  }

 private:
  static std::string inputLine(unsigned long line) {
    return line == 0 ? "" : "input line " + std::to_string(line) + ": ";
  }

  // Writes the first `length` bytes of mOut and the separator.
  bool writeRecord(size_t length) {
    mOut[length] = mSeparator;
    const size_t size = length + 1;
    if (std::fwrite(mOut.data(), 1, size, stdout) == size) return true;
    mWriteError = errno;
    return false;
  }

  // Not owned: the string must outlive the Resolver. run passes an element of argv or a literal.
  const char* mBase;
  char mSeparator;
  // Kept between calls, so its storage is reused and grows only when a longer result needs it.
  std::vector<char> mOut;
  int mStatus = 0;
  int mWriteError = 0;  // errno of the first failed write
};

// PATHs from standard input, each ended by `separator` (the last one may not be).
// Only the longest PATH is held in memory.
int resolveInput(Resolver& resolver, char separator) {
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  unsigned long number = 0;
  bool writing = true;
  while (writing && (length = getdelim(&line, &capacity, separator, stdin)) >= 0) {
    ++number;
    if (length > 0 && line[length - 1] == separator) line[--length] = '\0';
    if (std::memchr(line, '\0', static_cast<size_t>(length)) != nullptr) {
      std::fprintf(stderr, "velkor-path: input line %lu holds a NUL byte (use -0)\n", number);
      writing = resolver.skip();
      continue;
    }
    writing = resolver.resolve(line, number);
  }
  const int readError = std::ferror(stdin) ? errno : 0;
  std::free(line);
  if (readError != 0) {
    std::fprintf(stderr, "velkor-path: read error: %s\n", std::strerror(readError));
    resolver.fail(1);
  }
  return resolver.finish();
}

int run(int argc, char** argv) {
  bool fromInput = false;
  bool nulSeparated = false;
  int next = 1;
  // Stops at the first argument that is not an option, which becomes BASE; a lone '-' counts as
  // one. Whatever follows BASE is a PATH, even if it begins with '-'.
  for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    const std::string_view option = argv[next];
    if (option == "--") {
      ++next;
      break;
    }
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      // This Resolver resolves nothing; it only lends its finish, so that help text that could not
      // be written gives status 1.
      return Resolver("", '\n').finish();
    }
    if (option == "--version") {
      std::printf("velkor-path %s\n", VELKOR_VERSION_STRING);
      return Resolver("", '\n').finish();
    }
    if (option == "--stdin") {
      fromInput = true;
    } else if (option == "-0") {
      nulSeparated = true;
    } else {
      return usageError("unknown option " + quoted(option));
    }
  }
  // Checked after the loop, so that -0 and --stdin may come in either order.
  if (nulSeparated && !fromInput) return usageError("-0 goes with --stdin");
  if (next >= argc) return usageError("missing BASE");
  const char* base = argv[next++];
  if (fromInput && next < argc) {
    return usageError("with --stdin the PATHs come from standard input, not from arguments");
  }
  if (!fromInput && next >= argc) return usageError("missing PATH after BASE " + quoted(base));

  const char separator = nulSeparated ? '\0' : '\n';
  Resolver resolver(base, separator);
  if (fromInput) return resolveInput(resolver, separator);
  for (; next < argc; ++next) {
    // Only a failed write ends the loop early; finish then reports it.
    if (!resolver.resolve(argv[next])) break;
  }
  return resolver.finish();
}

}  // namespace

int main(int argc, char** argv) {
  // An exception leaving main would end the process through std::terminate; caught here, it
  // becomes a message and status 1.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {  // out of memory for a result buffer
    std::fprintf(stderr, "velkor-path: %s\n", error.what());
    return 1;
  }
}
