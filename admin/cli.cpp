/*
 * Builds the CLI11 parser for ordav-admin, lets each noun add its commands to it, parses the line
 * and then runs the one action the line chose. Parsing only records that action in Commands; the
 * store is reached later, when the action asks its Tool for it. Mistakes on the command line end
 * with status 2 and failures while running with status 1, each as one line on standard error.
 */
#include "admin/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "admin/command.h"
#include "admin/commands/commands.h"
#include "security/store.h"

namespace admin {

namespace {

// One line, whatever the message held.
std::string OneLine(std::string text) {
  // Each break becomes its own space, so "a\r\nb" keeps its length and prints as a, two spaces, b.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int Run(int argc, char** argv) {
  Common common;
  CLI::App app{
      "Administration of Ordav's security store: users, groups, applications, rules, "
      "control security, explanations, the audit trail, export and import.",
      "ordav-admin"};
  app.set_version_flag("--version", std::string("ordav-admin ") + ORDAV_VERSION +
                                        " (store schema " + std::to_string(sec::kSchemaVersion) +
                                        ")");
  app.require_subcommand(1);
  // Lets --store and --as stand after the command's name too. Subcommands inherit this setting
  // when they are created, so it has to come before the nouns are added.
  app.fallthrough();
  app.add_option("--store", common.store, "The store's address (see below)");
  app.add_option("--as", common.as,
                 "The store administrator who signs in for the command (default: "
                 "$ORDAV_ADMIN_USER)");
  app.add_flag("--password-stdin", common.password_stdin,
               "Read the passwords from standard input, one a line: the operator's first, then "
               "any the command asks for");
  app.footer(
      "Every command takes --store ADDRESS, before or after the command's name: an "
      "SQLite file (a path, or sqlite:PATH), a PostgreSQL URI (postgresql://...) or libpq "
      "keywords (host=... dbname=...); default " +
      sec::default_sqlite_path() +
      ".\nEvery command but init, recover, --help and --version needs a signed-in store "
      "administrator: --as USER (or ORDAV_ADMIN_USER), whose password is asked first.\n"
      "Passwords are read from the terminal without echo, or with --password-stdin one a "
      "line from standard input (the operator's first); never from the command line.");

  // CLI11 writes into common and the kept option structs by reference, and the action reads them
  // after the parse, so both objects must live until Run returns.
  Commands commands(app, common);
  for (const auto add : commands::kNouns) add(commands);

  // Words no command knows fall through to here, so the message can name them rather
  // than only say that a command is missing.
  app.allow_extras();
  // For "ordav-admin usr add" the first leftover is usr, and that is the word the message names.
  const auto unknown = [&app]() -> std::string {
    const auto extras = app.remaining();
    return extras.empty() ? "" : "unknown command or option \"" + extras.front() + "\"";
  };
  try {
    app.parse(argc, argv);
    // With extras allowed CLI11 no longer objects to them itself, so leftovers are thrown here to
    // reach the same handler and status 2.
    if (const std::string what = unknown(); !what.empty()) throw CLI::ExtrasError(app.remaining());
  } catch (const CLI::Success& e) {
    // Success is what --help and --version throw. It derives from ParseError, so this handler must
    // stand before the next one.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // A leftover word explains the failure better than CLI11's own text, so it wins when there is
    // one.
    std::string what = unknown();
    if (what.empty()) what = e.what();
    if (what.rfind("A subcommand is required", 0) == 0) what = "a command is required";
    std::cerr << "ordav-admin: " << OneLine(what) << " (see ordav-admin --help)\n";
    return 2;
  }
  try {
    Tool tool(common, std::cout);
    if (commands.chosen()) commands.chosen()(tool);
    // A full disk may only show once the buffer is written out, so the stream is flushed before
    // its state decides between 0 and 1.
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "ordav-admin: cannot write the output\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "ordav-admin: " << OneLine(e.what()) << '\n';
    return 1;
  }
}

}  // namespace admin
