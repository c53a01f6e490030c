// velkor-path, run as a process: arguments in, lines and exit status out.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the command with `args`. Output is small, so reading stdout to its end
// before stderr cannot block the child.
Outcome run(const std::vector<std::string>& args) {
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

  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Outcome result;
  result.out = drain(out[0]);
  result.err = drain(err[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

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

TEST(VelkorPathTest, ReportsEachClimbingPathOnStderr) {
  Outcome result = run({"/a", "../../..", "ok", "../../../x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "/a/ok\n");
  EXPECT_EQ(result.err,
            "velkor-path: ../../..: climbs above what /a holds\n"
            "velkor-path: ../../../x: climbs above what /a holds\n");
}

TEST(VelkorPathTest, HelpAndUsage) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* topic : {"'.'", "'..'", "empty", "begins with '/'"}) {
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/only-base"}, {"--", "/only-base"}}) {
    Outcome usage = run(args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.out.empty());
    EXPECT_NE(usage.err.find("Usage: velkor-path BASE PATH..."), std::string::npos);
  }
}

}  // namespace
