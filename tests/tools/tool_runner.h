// Runs the command-line tools as a user does: as programs, with their exit
// status and what they wrote to stdout and stderr, each test in a folder of
// its own.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tool_test {

namespace fs = std::filesystem;

struct Finished {
  bool exited = false;  // false: killed by a signal (a crash)
  int status = -1;
  std::string err;  // what it wrote to stderr
  std::string out;  // and to stdout
};

inline std::string contents(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

// Runs a program with its output sent to files in dir, and waits for it.
inline Finished run(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Finished r;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid) return r;
  r.exited = WIFEXITED(wstatus);
  r.status = r.exited ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  r.err = contents(err);
  r.out = contents(out);
  return r;
}

// A fresh folder under base for the running test, so that tests may run in parallel.
inline fs::path fresh_test_dir(const fs::path& base) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = base / (std::string(t->test_suite_name()) + "." + t->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace tool_test
