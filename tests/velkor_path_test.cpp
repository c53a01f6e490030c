// SPDX-License-Identifier: Apache-2.0
// velkor-path, run as a process: arguments and standard input in; output bytes,
// messages and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velkor/version.h"

extern char** environ;

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
  long peakResidentKiB;  // with How::measurePeak: the command's own, once its input is in
  size_t inputTaken;     // bytes of the input the command took before it stopped reading
};

// How the command is run besides its arguments.
struct How {
  std::string input = {};
  // Standard output to this file instead of a pipe.
  const char* outputFile = nullptr;
  // Standard output to a pipe whose reading end is closed, SIGPIPE ignored.
  bool outputToClosedPipe = false;
  // Standard input from this file instead of `input`.
  const char* inputFile = nullptr;
  // `input` sent again and again, up to this many bytes, or until the command stops
  // reading.
  size_t repeatInputUpTo = 0;
  // Read the command's peak memory (VmHWM) once all input has been handed to it,
  // before its input ends, while it still runs.
  bool measurePeak = false;
};

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The peak resident memory of a running process, from /proc. Its own mm's high-water
// mark: unlike the rusage of a child spawned from this process, it does not start
// from this process's memory.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  ADD_FAILURE() << "no VmHWM for process " << pid;
  return -1;
}

// Runs the command with `args`. Its input is written and its stderr drained on
// threads of their own, so that no pipe can fill up and block the child.
Outcome run(const std::vector<std::string>& args, const How& how) {
  std::vector<std::string> words;
  for (const char* word : {VELKOR_TEST_EMULATOR}) {
    if (*word) words.emplace_back(word);
  }
  words.emplace_back(VELKOR_PATH_COMMAND);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how.inputFile) {
    posix_spawn_file_actions_addopen(&actions, 0, how.inputFile, O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  }
  if (how.outputFile) {
    posix_spawn_file_actions_addopen(&actions, 1, how.outputFile, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  // This process ignores SIGPIPE (its writer must see EPIPE); the command gets the
  // default, unless the test is about writing into a closed pipe with it ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!how.outputToClosedPipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (how.outputToClosedPipe) close(out[0]);
  pid_t pid;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome result{};
  std::thread writer([fd = in[1], &how, &result, pid] {
    const std::string& input = how.input;
    const size_t total = how.repeatInputUpTo ? how.repeatInputUpTo : input.size();
    size_t done = 0;
    while (done < total && !input.empty()) {
      const size_t at = done % input.size();
      ssize_t n = write(fd, input.data() + at, std::min(input.size() - at, total - done));
      if (n <= 0) break;  // the command stopped reading
      done += static_cast<size_t>(n);
    }
    result.inputTaken = done;
    if (how.measurePeak) result.peakResidentKiB = peakResidentKiB(pid);
    close(fd);
  });
  std::thread errors([&result, fd = err[0]] { result.err = drain(fd); });
  if (!how.outputToClosedPipe) result.out = drain(out[0]);
  errors.join();
  writer.join();
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  return run(args, How{.input = input});
}

// The writer must see EPIPE when the command stops reading, not die of SIGPIPE.
[[maybe_unused]] const bool kPipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr const char* kTryHelp = "Try 'velkor-path --help'.\n";

TEST(VelkorPathTest, PrintsOneResultPerPath) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"/data/app", "../x"}, "/data/x\n", 0},
      {{"/data/app/", "lib/./a.so", "/etc/../y", "", ".."},
       "/data/app/lib/a.so\n/etc/../y\n/data/app\n/data\n",
       0},
      {{"", "x/.."}, "\n", 0},
      {{"--", "-base", "-x"}, "-base/-x\n", 0},
      {{"-", "x"}, "-/x\n", 0},
      // A PATH whose ".." finds nothing left to remove is reported, the others resolved.
      {{"/a", "../../..", "b"}, "/a/b\n", 1},
      {{"", "..", "..", "x"}, "x\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.empty(), c.status == 0) << result.err;
  }
}

TEST(VelkorPathTest, ReportsEachUnresolvablePathOnStderrQuoted) {
  Outcome result = run({"/a", "../../..", "ok", "../../../x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "/a/ok\n");
  EXPECT_EQ(result.err,
            "velkor-path: '../../..' against '/a': a '..' finds nothing left to remove\n"
            "velkor-path: '../../../x' against '/a': a '..' finds nothing left to remove\n");
  EXPECT_EQ(run({"", ".."}).err,
            "velkor-path: '..' against '': a '..' finds nothing left to remove\n");

  // A very long PATH is shortened to its two ends, and the message stays one line.
  std::string longPath;
  for (int i = 0; i < 5000; ++i) longPath += "../";
  longPath += "end\nof\tit";
  Outcome shortened = run({"/a", longPath});
  EXPECT_EQ(shortened.status, 1);
  EXPECT_LT(shortened.err.size(), 200u) << shortened.err;
  EXPECT_EQ(shortened.err.find('\n'), shortened.err.size() - 1) << shortened.err;
  EXPECT_NE(shortened.err.find("'../../"), std::string::npos) << shortened.err;
  EXPECT_NE(shortened.err.find("[...]"), std::string::npos) << shortened.err;
  EXPECT_NE(shortened.err.find("../end\\nof\\tit' against '/a': a '..' finds"), std::string::npos)
      << shortened.err;
}

TEST(VelkorPathTest, UsageErrorsAreTwoShortLines) {
  struct Case {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{}, "missing BASE"},
      {{"--"}, "missing BASE"},
      {{"--stdin"}, "missing BASE"},
      {{"/only-base"}, "missing PATH after BASE '/only-base'"},
      {{"--", "/only-base"}, "missing PATH after BASE '/only-base'"},
      {{"-x", "/a", "b"}, "unknown option '-x'"},
      {{"--stdin", "--nul", "/a"}, "unknown option '--nul'"},
      {{"-0", "/a", "b"}, "-0 goes with --stdin"},
      {{"--stdin", "/a", "b"},
       "with --stdin the PATHs come from standard input, not from arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome usage = run(c.args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, "velkor-path: " + std::string(c.what) + "\n" + kTryHelp);
  }
}

TEST(VelkorPathTest, HelpAndVersion) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The synopsis says what the command takes: PATHs as arguments, or none with --stdin.
  EXPECT_EQ(help.out.rfind("Usage: velkor-path [--] BASE PATH...\n"
                           "       velkor-path --stdin [-0] [--] BASE\n"
                           "       velkor-path -h | --help | --version\n",
                           0),
            0u);
  for (const char* topic :
       {"'.'", "'..'", "empty", "begins with '/'", "'/data///'", "no containment check",
        "'/data/app' with '../x' gives '/data/x'", "relative or empty", "nothing left to remove"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  EXPECT_EQ(run({"-h"}).out, help.out);
  // Options end at BASE: a later --help is a PATH.
  EXPECT_EQ(run({"/a", "--help"}).out, "/a/--help\n");

  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velkor-path " VELKOR_VERSION_STRING "\n");
}

// Output that cannot be written is a failure, whatever was being written: a result
// longer than the output's buffer fails at once, a short one when it is flushed.
TEST(VelkorPathTest, WriteErrorIsAFailure) {
  const std::string longPath(size_t{64} * 1024, 'p');  // an argument may hold 128 KiB
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/a", "b"}, {"/a", longPath, "b"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args.size() == 3 ? "a PATH of 64 KiB" : ::testing::PrintToString(args));
    Outcome result = run(args, How{.outputFile = "/dev/full"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velkor-path: write error: No space left on device\n");
  }
  for (const std::string& input : {std::string("b\nc\n"), longPath + "\nc\n"}) {
    Outcome fromInput = run({"--stdin", "/a"}, How{.input = input, .outputFile = "/dev/full"});
    EXPECT_EQ(fromInput.status, 1);
    EXPECT_EQ(fromInput.err, "velkor-path: write error: No space left on device\n");
  }
}

// A write that fails in mid-stream ends the command there and then, as `yes x |
// velkor-path --stdin /a > /dev/full` must: it stops reading its input, which here
// would go on for 64 MiB, within the first few buffers of it; with short lines, held
// in the output's buffer, and with lines longer than that buffer, written directly.
TEST(VelkorPathTest, WriteErrorInMidStreamStopsAtOnce) {
  constexpr size_t kEndless = 64u << 20;
  constexpr size_t kFewBuffers = 1u << 20;
  const std::string longLine = std::string(size_t{100} * 1024, 'x') + "\n";
  struct Case {
    const char* what;
    How how;
    const char* message;
  } cases[] = {
      {"full device", How{.input = "x\n", .outputFile = "/dev/full", .repeatInputUpTo = kEndless},
       "velkor-path: write error: No space left on device\n"},
      {"closed pipe, SIGPIPE ignored",
       How{.input = "x\n", .outputToClosedPipe = true, .repeatInputUpTo = kEndless},
       "velkor-path: write error: Broken pipe\n"},
      {"full device, long lines",
       How{.input = longLine, .outputFile = "/dev/full", .repeatInputUpTo = kEndless},
       "velkor-path: write error: No space left on device\n"},
      {"closed pipe, long lines",
       How{.input = longLine, .outputToClosedPipe = true, .repeatInputUpTo = kEndless},
       "velkor-path: write error: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome result = run({"--stdin", "/a"}, c.how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_LT(result.inputTaken, kFewBuffers) << "the command read on after its output failed";
  }
}

// Input that cannot be read is a failure too, with its cause.
TEST(VelkorPathTest, ReadErrorIsAFailure) {
  Outcome result = run({"--stdin", "/a"}, How{.inputFile = "/"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "velkor-path: read error: Is a directory\n");
}

TEST(VelkorPathTest, PathsFromStandardInput) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
  } cases[] = {
      // One PATH per line, the last newline optional.
      {{"--stdin", "/a"}, "x\n../y\n", "/a/x\n/y\n", 0},
      {{"--stdin", "/a"}, "x\ny", "/a/x\n/a/y\n", 0},
      {{"--stdin", "/a"}, "", "", 0},
      {{"--stdin", "/a"}, "\n\n", "/a\n/a\n", 0},
      {{"--stdin", "--", "-a"}, "b\n", "-a/b\n", 0},
      // A line without a result gives an empty one: the output keeps to the input.
      {{"--stdin", "/a"}, "../../..\nx\n", "\n/a/x\n", 1},
      {{"--stdin", "/a"}, "x\n../../..\n../../..\ny", "/a/x\n\n\n/a/y\n", 1},
      {{"--stdin", "/a"}, "x\0y\nz\n"s, "\n/a/z\n", 1},
      {{"--stdin", "-0", "/r"}, "a\0../../..\0b\0"s, "/r/a\0\0/r/b\0"s, 1},
      // NUL-separated both ways, so a PATH may hold a newline.
      {{"--stdin", "-0", "/r"}, "x\0a\nb\0"s, "/r/x\0/r/a\nb\0"s, 0},
      {{"-0", "--stdin", "/r"}, "x\0y"s, "/r/x\0/r/y\0"s, 0},
      {{"--stdin", "-0", "/r"}, "\0"s, "/r\0"s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.input));
    Outcome result = run(c.args, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.empty(), c.status == 0) << result.err;
  }
  EXPECT_EQ(run({"--stdin", "/a"}, "x\0y\n"s).err,
            "velkor-path: input line 1 holds a NUL byte (use -0)\n");
  // The error names the input line, as the NUL byte's does.
  EXPECT_EQ(run({"--stdin", "/a"}, "x\n../../..\n").err,
            "velkor-path: input line 2: '../../..' against '/a': a '..' finds nothing left to "
            "remove\n");
}

// Whether the command's memory is a memory checker's: valgrind's, or that of an
// AddressSanitizer build (the command is built as this test is). Both keep freed
// blocks in a quarantine that grows with the input.
bool memoryIsACheckers() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  for (std::string_view word : {VELKOR_TEST_EMULATOR}) {
    if (word.find("valgrind") != std::string_view::npos) return true;
  }
  return false;
}

// Input is streamed: of 128 MiB of PATHs the command holds no more than a buffer's
// worth. Its peak memory, read while it runs once it has taken in all but the last
// pipe's worth of its input, grows by less than 16 MiB over its peak on 1 MiB of
// them (by which it is well into its loop): room for any buffer it may read ahead
// into, far from the input it may not hold.
TEST(VelkorPathTest, InputIsStreamed) {
  const std::string line = "dir/" + std::string(1000, 'x') + "/../file\n";
  const size_t fewLines = 1024, manyLines = size_t{128} * 1024;
  Outcome few =
      run({"--stdin", "/base"},
          How{.input = line, .repeatInputUpTo = fewLines * line.size(), .measurePeak = true});
  ASSERT_EQ(few.status, 0) << few.err;
  ASSERT_GT(few.peakResidentKiB, 0);
  if (memoryIsACheckers()) GTEST_SKIP() << "the command's memory is its memory checker's";
  Outcome lots =
      run({"--stdin", "/base"},
          How{.input = line, .repeatInputUpTo = manyLines * line.size(), .measurePeak = true});
  ASSERT_EQ(lots.status, 0) << lots.err;
  const std::string result = "/base/dir/file\n";
  EXPECT_EQ(lots.out.size(), manyLines * result.size());
  EXPECT_EQ(lots.out.substr(0, result.size()), result);
  EXPECT_LT(lots.peakResidentKiB - few.peakResidentKiB, 16 * 1024)
      << few.peakResidentKiB << " KiB for 1 MiB, " << lots.peakResidentKiB << " KiB for 128 MiB";
  std::printf("peak memory of the command: %ld KiB for 1 MiB of input, %ld KiB for 128 MiB\n",
              few.peakResidentKiB, lots.peakResidentKiB);

  // The figure is the command's: one PATH of 32 MiB, which it must hold whole, shows
  // in it, while this process never holds that much.
  const std::string chunk(size_t{64} * 1024, 'y');
  Outcome oneLong =
      run({"--stdin", "/base"},
          How{.input = chunk, .repeatInputUpTo = 512 * chunk.size(), .measurePeak = true});
  ASSERT_EQ(oneLong.status, 0) << oneLong.err;
  EXPECT_EQ(oneLong.out.size(), std::string("/base/\n").size() + 512 * chunk.size());
  EXPECT_GT(oneLong.peakResidentKiB - few.peakResidentKiB, 16 * 1024)
      << few.peakResidentKiB << " KiB for short lines, " << oneLong.peakResidentKiB
      << " KiB for one line of 32 MiB";
}

// The manual page as plain text, one string per section (NAME, OPTIONS, ...): roff's
// requests dropped, the words of font requests kept (".IR PATH ," gives "PATH,"),
// escaped hyphens as plain ones, lines joined by blanks, each paragraph a line, and
// the tag of a .TP paragraph ended by a tab.
std::map<std::string, std::string> manualSections() {
  std::ifstream file(VELKOR_PATH_MAN_PAGE);
  EXPECT_TRUE(file) << VELKOR_PATH_MAN_PAGE;
  std::map<std::string, std::string> sections;
  std::string* section = nullptr;
  bool tagFollows = false;
  std::string line;
  while (std::getline(file, line)) {
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.erase(at, 1);
    if (line.rfind(".SH ", 0) == 0) {
      section = &sections[line.substr(4)];
      continue;
    }
    if (!section) continue;
    std::string text = line;
    if (line.rfind('.', 0) == 0) {
      const std::string request = line.substr(0, line.find(' '));
      if (request != ".B" && request != ".I" && request != ".BR" && request != ".IR" &&
          request != ".RB" && request != ".RI") {
        text = "\n";  // a paragraph request: a break, no text
        tagFollows = request == ".TP";
      } else {
        text.clear();
        std::istringstream words(line.substr(request.size()));
        std::string word;
        while (words >> word) {
          if (word.front() == '"') {  // a quoted argument, blanks and all
            std::string rest;
            std::getline(words, rest, '"');
            word.erase(0, 1);
            word += rest;
            if (word.back() == '"') word.pop_back();
          }
          if (request.size() == 2 && !text.empty()) text += ' ';  // .B and .I keep blanks
          text += word;
        }
      }
    } else if (line.rfind("\\&", 0) == 0) {
      text = line.substr(2);
    }
    if (!section->empty() && section->back() != '\n' && section->back() != '\t' && text != "\n") {
      *section += ' ';
    }
    *section += text;
    if (tagFollows && text != "\n") {
      *section += '\t';
      tagFollows = false;
    }
  }
  return sections;
}

// The .TP paragraphs of a section: each one's tag, then its text.
std::vector<std::pair<std::string, std::string>> taggedEntries(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream paragraphs(section);
  std::string paragraph;
  while (std::getline(paragraphs, paragraph)) {
    const size_t tab = paragraph.find('\t');
    if (tab == std::string::npos) continue;
    entries.emplace_back(paragraph.substr(0, tab), paragraph.substr(tab + 1));
  }
  return entries;
}

bool mentions(std::string text, std::string phrase) {
  for (std::string* s : {&text, &phrase}) {
    std::transform(s->begin(), s->end(), s->begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  return text.find(phrase) != std::string::npos;
}

// The manual page and --help name the same options, and both describe each exit
// status as the command returns it.
TEST(VelkorPathTest, ManualPageAndHelpAgreeWithTheCommand) {
  const auto manual = manualSections();
  const std::string help = run({"--help"}).out;

  // The option lines of --help: two blanks, then the option (or its two spellings).
  std::istringstream lines(help.substr(help.find("Options")));
  std::string text;
  std::set<std::string> helpOptions;
  std::getline(lines, text);
  while (std::getline(lines, text) && !text.empty()) {
    if (text.rfind("  -", 0) != 0) continue;
    std::istringstream spellings(text.substr(2, text.find("  ", 2) - 2));
    for (std::string option; std::getline(spellings >> std::ws, option, ',');) {
      helpOptions.insert(option);
    }
  }
  std::set<std::string> manualOptions;
  ASSERT_TRUE(manual.count("OPTIONS"));
  for (const auto& [tag, description] : taggedEntries(manual.at("OPTIONS"))) {
    std::istringstream spellings(tag);
    for (std::string option; std::getline(spellings >> std::ws, option, ',');) {
      manualOptions.insert(option);
    }
  }
  EXPECT_EQ(manualOptions, helpOptions);
  EXPECT_TRUE(helpOptions.count("--stdin") && helpOptions.count("--")) << help;

  // What the command returns, and a phrase each text must give for that status.
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> args;
    How how;
    int status;
    const char* phrase;
  } cases[] = {
      {{"/a", "b"}, How{}, 0, "every PATH resolved"},
      {{"/a", "../../.."}, How{}, 1, "'..' with nothing left to remove"},
      {{"--stdin", "/a"}, How{.input = "x\0y\n"s}, 1, "NUL byte"},
      {{"/a", "b"}, How{.outputFile = "/dev/full"}, 1, "output could not be written"},
      {{"--stdin", "/a"}, How{.inputFile = "/"}, 1, "input could not be read"},
      {{}, How{}, 2, "wrong usage"},
      {{"-x", "/a", "b"}, How{}, 2, "wrong usage"},
  };
  std::map<std::string, std::string> manualStatus;
  ASSERT_TRUE(manual.count("EXIT STATUS"));
  for (const auto& [tag, description] : taggedEntries(manual.at("EXIT STATUS"))) {
    manualStatus[tag] = description;
  }
  // --help: "Exit status: 0 if ...; 1 if ...; 2 on ...", each status its own part.
  std::map<std::string, std::string> helpStatus;
  ASSERT_NE(help.find("Exit status: "), std::string::npos);
  std::string statusText = help.substr(help.find("Exit status: ") + 13);
  std::replace(statusText.begin(), statusText.end(), '\n', ' ');
  std::istringstream parts(statusText);
  for (std::string part; std::getline(parts >> std::ws, part, ';');) {
    helpStatus[part.substr(0, part.find(' '))] = part;
  }
  std::set<std::string> statuses;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.phrase);
    EXPECT_EQ(run(c.args, c.how).status, c.status);
    const std::string status = std::to_string(c.status);
    statuses.insert(status);
    EXPECT_TRUE(mentions(manualStatus[status], c.phrase)) << manualStatus[status];
    EXPECT_TRUE(mentions(helpStatus[status], c.phrase)) << helpStatus[status];
  }
  std::set<std::string> manualStatuses, helpStatuses;
  for (const auto& entry : manualStatus) manualStatuses.insert(entry.first);
  for (const auto& entry : helpStatus) helpStatuses.insert(entry.first);
  EXPECT_EQ(manualStatuses, statuses);
  EXPECT_EQ(helpStatuses, statuses);

  std::ifstream page(VELKOR_PATH_MAN_PAGE);
  const std::string title = std::string(std::istreambuf_iterator<char>(page), {});
  EXPECT_NE(title.find("\"velkor " VELKOR_VERSION_STRING "\""), std::string::npos);
}

}  // namespace
