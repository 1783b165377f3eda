// Reading a password: from the terminal with echo off, or as the first line of
// standard input for scripts. Never from the command line, where every user of the
// machine can read it in the process list.
#pragma once

#include <string>

namespace admin {

enum class SecretSource { Terminal, StandardInput };

// Reads one password. On the terminal the prompt goes to the terminal itself and,
// with `confirm`, the password is asked twice and must match. A trailing newline
// (and carriage return) is dropped. Throws std::runtime_error with a one-line reason
// when there is no terminal to ask, the input ends, or the two do not match.
std::string ReadSecret(SecretSource source, const std::string& prompt, bool confirm);

// Asks the terminal for one line that may be seen (a user name). Throws
// std::runtime_error when there is no terminal; `missing` says what to give instead.
std::string AskLine(const std::string& prompt, const std::string& missing);

// Overwrites the text's bytes before it is released, so a password does not linger
// in freed memory.
void Wipe(std::string& secret);

}  // namespace admin
