#include "admin/secret_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <sodium.h>

namespace admin {

namespace {

void DropLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// One line from a file descriptor, byte by byte so nothing past the newline is
// consumed (standard input may carry more for the command after this one).
bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// The terminal with echo off for as long as the object lives; restored on every
// way out, a thrown error included.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0)
      throw std::runtime_error("cannot read the terminal's settings");
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0)
      throw std::runtime_error("cannot turn the terminal's echo off");
  }
  ~QuietTerminal() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  int fd_;
  termios saved_{};
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Descriptor OpenTerminal(const std::string& missing) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(missing);
  return Descriptor(fd);
}

// Echo goes off before the prompt is shown: turning it off flushes what was typed
// ahead, so a person who types on seeing the prompt loses nothing, and no key
// pressed after the prompt appears is ever echoed.
std::string AskTerminal(int fd, const std::string& prompt) {
  std::string line;
  {
    const QuietTerminal quiet(fd);
    (void)!::write(fd, prompt.data(), prompt.size());
    if (!ReadLine(fd, line)) {
      Wipe(line);
      throw std::runtime_error("no password given: the terminal's input ended");
    }
  }
  DropLineEnd(line);
  return line;
}

}  // namespace

void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

std::string ReadSecret(SecretSource source, const std::string& prompt, bool confirm) {
  std::string secret;
  if (source == SecretSource::StandardInput) {
    if (!ReadLine(STDIN_FILENO, secret))
      throw std::runtime_error("no password given: standard input is empty");
    DropLineEnd(secret);
  } else {
    const Descriptor tty = OpenTerminal(
        "no terminal to ask for the password; give it on standard input with --password-stdin");
    secret = AskTerminal(tty.get(), prompt + ": ");
    if (confirm) {
      std::string again = AskTerminal(tty.get(), "Again: ");
      const bool same = again == secret;
      Wipe(again);
      if (!same) {
        Wipe(secret);
        throw std::runtime_error("the two passwords differ; nothing was changed");
      }
    }
  }
  if (secret.empty()) throw std::runtime_error("the password is empty; nothing was changed");
  return secret;
}

std::string AskLine(const std::string& prompt, const std::string& missing) {
  const Descriptor tty = OpenTerminal(missing);
  const std::string text = prompt + ": ";
  (void)!::write(tty.get(), text.data(), text.size());
  std::string line;
  if (!ReadLine(tty.get(), line)) throw std::runtime_error("no answer: the terminal's input ended");
  DropLineEnd(line);
  return line;
}

}  // namespace admin
