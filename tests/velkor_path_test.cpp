// velkor-path, run as a process: arguments and standard input in; output bytes,
// messages and exit status out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velkor/version.h"

extern char** environ;

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
  long maxResidentKiB;
};

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the command with `args`, `input` on its standard input and its standard
// output to a pipe, or to the file `output`. Input is written and stderr drained on threads of
// their own, so that no pipe can fill up and block the child.
Outcome run(const std::vector<std::string>& args, const std::string& input = "",
            const char* output = nullptr) {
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
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread writer([fd = in[1], &input] {
    for (size_t done = 0; done < input.size();) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;  // the child stopped reading
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  Outcome result;
  std::thread errors([&result, fd = err[0]] { result.err = drain(fd); });
  result.out = drain(out[0]);
  errors.join();
  writer.join();
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxResidentKiB = usage.ru_maxrss;
  return result;
}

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
      // A climbing path is reported, the others still resolved.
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

TEST(VelkorPathTest, ReportsEachClimbingPathOnStderrQuoted) {
  Outcome result = run({"/a", "../../..", "ok", "../../../x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "/a/ok\n");
  EXPECT_EQ(result.err,
            "velkor-path: '../../..' climbs above '/a'\n"
            "velkor-path: '../../../x' climbs above '/a'\n");
  EXPECT_EQ(run({"", ".."}).err, "velkor-path: '..' climbs above ''\n");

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
  EXPECT_NE(shortened.err.find("../end\\nof\\tit' climbs above '/a'"), std::string::npos)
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
  EXPECT_EQ(help.out.rfind("Usage: velkor-path [--stdin [-0]] BASE [PATH...]\n", 0), 0u);
  for (const char* topic : {"'.'", "'..'", "empty", "begins with '/'", "'/data///'"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  EXPECT_EQ(run({"-h"}).out, help.out);
  // Options end at BASE: a later --help is a PATH.
  EXPECT_EQ(run({"/a", "--help"}).out, "/a/--help\n");

  Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velkor-path " VELKOR_VERSION_STRING "\n");
}

// Output that cannot be written is a failure, whatever was being written.
TEST(VelkorPathTest, WriteErrorIsAFailure) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/a", "b"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome result = run(args, "", "/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velkor-path: write error: No space left on device\n");
  }
  Outcome fromInput = run({"--stdin", "/a"}, "b\nc\n", "/dev/full");
  EXPECT_EQ(fromInput.status, 1);
  EXPECT_EQ(fromInput.err, "velkor-path: write error: No space left on device\n");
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
      {{"--stdin", "/a"}, "../../..\nx\n", "/a/x\n", 1},
      {{"--stdin", "/a"}, "x\0y\nz\n"s, "/a/z\n", 1},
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
}

// Input is streamed: 32 MiB of PATHs cost the command no more memory than a few.
TEST(VelkorPathTest, InputIsStreamed) {
  const std::string line = "dir/" + std::string(1000, 'x') + "/../file\n";
  std::string many;
  while (many.size() < (32u << 20)) many += line;
  Outcome few = run({"--stdin", "/base"}, line + line);
  Outcome lots = run({"--stdin", "/base"}, many);
  ASSERT_EQ(lots.status, 0) << lots.err;
  const std::string result = "/base/dir/file\n";
  EXPECT_EQ(lots.out.size(), many.size() / line.size() * result.size());
  EXPECT_EQ(lots.out.substr(0, result.size()), result);
  EXPECT_LT(lots.maxResidentKiB - few.maxResidentKiB, 8 * 1024)
      << few.maxResidentKiB << " KiB for two lines, " << lots.maxResidentKiB << " KiB for 32 MiB";
}

// The manual page documents every option that --help lists.
TEST(VelkorPathTest, ManualPageDocumentsEveryOption) {
  std::ifstream file(VELKOR_PATH_MAN_PAGE);
  ASSERT_TRUE(file) << VELKOR_PATH_MAN_PAGE;
  std::stringstream page;
  page << file.rdbuf();
  std::string manual;  // with roff's escaped hyphens ("\\-") as plain ones
  for (const std::string& text = page.str(); char c : text) {
    if (c == '-' && !manual.empty() && manual.back() == '\\') manual.pop_back();
    manual += c;
  }

  // The option lines of --help: two blanks, then the option.
  const std::string help = run({"--help"}).out;
  std::istringstream lines(help.substr(help.find("Options")));
  std::string text;
  std::vector<std::string> options;
  std::getline(lines, text);
  while (std::getline(lines, text) && !text.empty()) {
    if (text.rfind("  -", 0) == 0) options.push_back(text.substr(2, text.find(' ', 2) - 2));
  }
  EXPECT_EQ(options, (std::vector<std::string>{"--stdin", "-0", "--help", "--version", "--"}));
  for (const std::string& option : options) {
    EXPECT_NE(manual.find("\n.B " + option + "\n"), std::string::npos)
        << option << " has no entry in the manual page";
  }
  EXPECT_NE(manual.find("velkor " VELKOR_VERSION_STRING), std::string::npos);
}

}  // namespace
