/*
 * Starts the tool with fork and exec, its three standard streams tied to files in a scratch
 * folder. The constructor writes the input file and returns while the child runs; wait() collects
 * the exit status and then reads the output files. Because input and output are files rather than
 * pipes, neither side can block on the other, however much is printed.
 */
#include "tests/admin/admin_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace admin_test {

Started::Started(const std::vector<std::string>& arguments, const std::string& input,
                 const std::string& data_home) {
  const std::string& f = folder_.path();
  const std::string in = f + "/in", out = f + "/out", err = f + "/err";
  std::ofstream(in, std::ios::binary) << input;
  const std::string program = std::string(ORDAV_BIN_DIR) + "/ordav-admin";
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // These pointers lead into argv_text, which must not grow or change from here until the exec;
  // envp depends on env_text likewise.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This process's environment with XDG_DATA_HOME replaced, made before the fork: the
  // child only calls what is safe between fork and exec.
  std::vector<std::string> env_text{"XDG_DATA_HOME=" + data_home};
  // The inherited entry is left out, so the child sees a single XDG_DATA_HOME.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // No controlling terminal: the tool must never fall back to asking one.
    ::setsid();
    const int fin = ::open(in.c_str(), O_RDONLY);
    const int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit leaves without running the exit handlers or flushing the stream buffers copied from
    // the test process. Status 126 means a stream file did not open, 127 that the exec failed.
    if (fin < 0 || fout < 0 || ferr < 0) ::_exit(126);
    ::dup2(fin, 0);
    ::dup2(fout, 1);
    ::dup2(ferr, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Started::~Started() {
  // Reaps a child nobody waited for, while folder_ still exists: members are destroyed after this
  // body.
  if (pid_ > 0) wait();
}

AdminRun Started::wait() {
  AdminRun run;
  // A second call ends here with status -1 and empty texts, since the first one cleared pid_.
  if (pid_ <= 0) return run;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    // A signal that interrupts the wait is no failure, so the call is repeated.
    if (errno != EINTR) return run;
  }
  pid_ = -1;
  // An exit code is passed on as it is; death by signal 9 becomes 128 + 9 = 137, as a shell
  // reports it.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  // Read only once the child has ended, when its output is complete.
  run.out = read_file(folder_.path() + "/out");
  run.err = read_file(folder_.path() + "/err");
  return run;
}

AdminRun run_admin(const std::vector<std::string>& arguments, const std::string& input,
                   const std::string& data_home) {
  Started started(arguments, input, data_home);
  return started.wait();
}

}  // namespace admin_test
