/*
 * Divides the program's arguments between Qt and the host, parses the host's share with CLI11 into
 * a Command, and lays that command over a Session. parse_command_line splits, parses and checks
 * combinations in that order, and stops at the first step that sets line.exit, the status the run
 * should end with. apply_command is a separate step for the session values: it checks them all
 * before it writes one.
 */
#include "host/desktop/command_line.h"

#include <CLI/CLI.hpp>
#include <cstring>

#include "menu/catalogue.h"
#include "security/address.h"

namespace host {

namespace {

// Qt's own command-line options, and whether each takes a value. They go to
// QApplication; the rest are ours.
struct QtOption {
  // Without its dashes; qt_option strips one or two from the argument before it compares.
  const char* name;
  bool value;
};
// These names are taken out before CLI11 sees the arguments, so an option of the host's own with
// one of them, such as --session, would never reach add_options.
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"display", true},         {"geometry", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"style", true},
    {"stylesheet", true},      {"session", true},
    {"reverse", false},        {"nograb", false},
    {"dograb", false},         {"sync", false},
    {"widgetcount", false},
};

const QtOption* qt_option(const char* arg) {
  if (arg[0] != '-') return nullptr;
  // "-style" and "--style" both give "style". For a lone "-", arg[1] is the terminator, so the
  // name is empty and matches nothing.
  const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
  for (const QtOption& o : kQtOptions) {
    if (std::strcmp(name, o.name) == 0) return &o;
  }
  return nullptr;
}

}  // namespace

namespace {

// Qt's options (with their values) go to line.qt_args, the rest to `ours`. False,
// with line.exit set, when a Qt option lacks its value.
bool split_qt_options(int argc, char** argv, CommandLine& line, std::vector<char*>& ours) {
  // Both lists start with the program name, since QApplication and CLI11 each expect it first and
  // do not read it as an option.
  ours.push_back(argv[0]);
  line.qt_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    if (const QtOption* o = qt_option(argv[i])) {
      // Checked before the value is read, so that argv[++i] stays within the arguments:
      // "-platform" as the last one is a usage error.
      if (o->value && i + 1 >= argc) {
        std::fprintf(stderr, "ordav-host: %s needs a value\n", argv[i]);
        line.exit = kUsageError;
        return false;
      }
      line.qt_args.push_back(argv[i]);
      // The next argument is taken as the value whatever it looks like: in "-style --demo",
      // "--demo" goes to Qt. Advancing i keeps the loop from handling it a second time.
      if (o->value) line.qt_args.push_back(argv[++i]);
    } else {
      ours.push_back(argv[i]);
    }
  }
  return true;
}

// What --help says after the options.
void describe(CLI::App& cli) {
  // Nothing ties this text to the code, so a change to an option, a settings key or an exit status
  // has to be repeated here by hand.
  cli.footer(
      "A person signs in against the security store before the panel opens; the first run\n"
      "creates the store and its first administrator.\n"
      "\n"
      "Which store: [store] of /etc/xdg/ordav/ordav-host.ini (each folder of\n"
      "$XDG_CONFIG_DIRS), then the user's settings file over it, then --store over both.\n"
      "An office writes the system-wide file once, for every desktop:\n"
      "  [store]\n"
      "  address=host=db.example.org dbname=ordav\n"
      "  create=no\n"
      "  locked=address;create\n"
      "address: a file, postgresql://HOST/DB or libpq keywords. create=no: no first run; a\n"
      "desktop that cannot reach the store says so and offers nothing else. locked: what\n"
      "users may not change, in their own file or with --store. No settings file holds a\n"
      "password (one that does is refused): PostgreSQL knows the user by peer or Kerberos\n"
      "authentication, or by the user's own ~/.pgpass.\n"
      "\n"
      "The session options below (--user ... --scc) are for the demonstration mode (--demo)\n"
      "only, without a store.\n"
      "In that mode they may also come from the settings file (INI):\n"
      "  [session]  user= group= application= hide_tree= floating= version= rights=\n"
      "  [security] deny=KEY;KEY  control_security=  scc=CONTROL=XY;CONTROL=XY\n"
      "The command line wins over the file. Widths count characters; session texts hold\n"
      "Latin-1 characters (accented letters are fine). Qt's own options (-platform NAME,\n"
      "-style NAME, -display NAME, ...) go to Qt. Without a screen that Qt can open the\n"
      "host runs its tour offscreen. ordav-host --headless [SCRIPT] runs the scripted host.\n"
      "\n"
      "One desktop per user and display: a second start brings the one already open to\n"
      "the front (through the session bus) and ends with status 0; --new-instance opens\n"
      "another.\n"
      "\n"
      "Exit status: 0 done; 1 the module or a picture failed; 2 a usage error (an unknown\n"
      "option, a bad value, an unreadable settings file); 3 the user may not open the panel.");
}

// CLI11 keeps references to the members of `c` and fills them during the parse, so `c` must live
// at least until cli.parse returns.
void add_options(CLI::App& cli, Command& c) {
  cli.set_version_flag("--version", std::string("ordav-host ") + ORDAV_VERSION);
  cli.add_option("--store", c.store,
                 "the security store: a file, or a PostgreSQL connection (default: the "
                 "settings files' [store] address, else " +
                     sec::default_sqlite_path() + ")");
  cli.add_flag("--new-instance", c.new_instance,
               "open a desktop of its own even when one is already open on this display "
               "(without it, a second start brings that one to the front and ends)");
  cli.add_flag("--demo", c.demo,
               "demonstration mode: no store, no sign-in; the session comes from the options "
               "below and the settings file");
  // The defaults named in these help texts are not set here. A session option that is not given
  // leaves its optional empty, and apply_command then keeps what the session already has.
  cli.add_option("--user", c.user, "signed-in user (default ADMIN; at most 30 characters)");
  cli.add_option("--group", c.group, "the user's group (at most 4 characters)");
  cli.add_option("--application", c.application,
                 std::string("application code (default ") + menu::kDefaultApplication + ")");
  cli.add_option("--hide-tree", c.hide_tree, "1: the panel hides itself after a start (default 0)");
  cli.add_option("--floating", c.floating,
                 "S: the panel opens floating; N: docked left (default N)");
  // Named --version-text because --version already prints the program's version; apply_command
  // makes the same translation in its messages.
  cli.add_option("--version-text", c.version, "version text shown in the security question");
  cli.add_option("--rights", c.rights,
                 "four digits: add, modify, delete, view only (default 1110)");
  // Each use adds to a list, where the single options above hold one value.
  cli.add_option("--deny", c.deny,
                 "a procedure key the user may not run (repeatable), e.g. HILN:GENAYUDA");
  cli.add_option("--control-security", c.control_security,
                 "what the security service says of control security for the panel (1: defined)");
  cli.add_option("--scc", c.scc,
                 "one control's security answer, CONTROL=XY (repeatable), e.g. ?Button7=1D");
  cli.add_option("--settings", c.settings,
                 "settings file (default " + default_settings_path() + ")");
  cli.add_option("--screenshot", c.screenshot,
                 "open, save the main window with the panel as PNG, exit");
  cli.add_option("--tour", c.tour,
                 "run the tour (open, expand, search, launch) offscreen into DIR");
  cli.add_option("--module", c.module,
                 "the navigation module to load (default beside the program)");
  cli.add_option("--trace", c.trace,
                 "write what crosses the module's boundary to FILE as JSON lines");
  // An empty group name makes CLI11 leave the option out of --help while still accepting it.
  cli.add_flag("--first-paint", c.first_paint, "print 'painted' once the panel is drawn, then exit")
      ->group("");
  cli.add_flag("--signin-paint", c.signin_paint,
               "print 'painted' once the sign-in window is drawn, then exit")
      ->group("");
}

// Sets line.exit for the first combination the options cannot make.
void check_combinations(CommandLine& line) {
  const Command& c = line.command;
  // An option not given and one given an empty text are different cases: only the second is
  // refused here.
  for (const auto& [name, value] :
       {std::pair{"--screenshot", &c.screenshot}, std::pair{"--tour", &c.tour}}) {
    if (*value && (*value)->empty()) {
      std::fprintf(stderr, "ordav-host: %s needs a name, not an empty text\n", name);
      line.exit = kUsageError;
      return;
    }
  }
  // The measure waits for the sign-in window, and the demonstration mode has no sign-in.
  if (c.signin_paint && (c.demo || c.scripted_run())) {
    std::fprintf(stderr,
                 "ordav-host: --signin-paint measures a person's start; it takes none of --demo, "
                 "--first-paint, --screenshot, --tour\n");
    line.exit = kUsageError;
    return;
  }
  // What counts is that --store was given, not what it says.
  if (c.demo && c.store) {
    std::fprintf(stderr,
                 "ordav-host: --demo runs without a security store; it does not take --store\n");
    line.exit = kUsageError;
    return;
  }
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
  CommandLine line;
  std::vector<char*> ours;
  // A Qt option without its value ends the parse here, so CLI11 neither runs nor adds messages of
  // its own.
  if (!split_qt_options(argc, argv, line, ours)) return line;
  CLI::App cli{"ordav-host: the Corvena salary-analysis application, with its navigation panel.",
               "ordav-host"};
  describe(cli);
  add_options(cli, line.command);
  try {
    cli.parse(static_cast<int>(ours.size()), ours.data());
  } catch (const CLI::ParseError& e) {
    // cli.exit prints the help, the version or the error. It returns 0 for --help and --version,
    // which also arrive as exceptions, so a status in line.exit need not mean failure. CLI11's
    // various error codes are all folded into kUsageError.
    line.exit = cli.exit(e) == 0 ? 0 : kUsageError;
    return line;
  }
  check_combinations(line);
  return line;
}

// Works in two passes, checks and then assignments, so a fault leaves `s` exactly as it was. An
// assignment moved up among the checks would break that.
base::Result<void> apply_command(const Command& c, Session& s) {
  // The names are settings keys, which check_value looks up, not option names. The optionals are
  // held by address, which tells a value not given from an empty one.
  const std::pair<const char*, const std::optional<std::string>*> singles[] = {
      {"user", &c.user},
      {"group", &c.group},
      {"application", &c.application},
      {"hide_tree", &c.hide_tree},
      {"floating", &c.floating},
      {"version", &c.version},
      {"rights", &c.rights},
      {"control_security", &c.control_security}};
  for (const auto& [name, value] : singles) {
    if (!*value) continue;
    if (const auto checked = check_value(name, **value); !checked) {
      // Turns the settings key back into the option the user typed: "hide_tree" becomes
      // "--hide-tree", and "version" becomes "--version-text". The reason follows as a phrase, as
      // in "--user is 31 characters long; at most 30 fit".
      std::string option = name;
      for (char& ch : option) ch = ch == '_' ? '-' : ch;
      if (option == "version") option = "version-text";
      return base::Fault{"", "--" + option + " " + checked.fault().why};
    }
  }
  // Repeatable options quote the value in the message, since the option's name alone would not
  // show which use was wrong.
  auto quoted = [](const char* option, const std::string& value, const base::Fault& fault) {
    return base::Fault{"", std::string(option) + " '" + value + "' " + fault.why};
  };
  for (const std::string& key : c.deny) {
    if (const auto checked = check_value("deny", key); !checked)
      return quoted("--deny", key, checked.fault());
  }
  for (const std::string& answer : c.scc) {
    if (const auto checked = check_value("scc", answer); !checked)
      return quoted("--scc", answer, checked.fault());
  }
  if (c.user) s.user = *c.user;
  if (c.group) s.group = *c.group;
  if (c.application) s.application = *c.application;
  if (c.hide_tree) s.hide_tree = *c.hide_tree;
  if (c.floating) s.floating = *c.floating;
  if (c.version) s.version = *c.version;
  if (c.rights) s.rights = *c.rights;
  if (c.control_security) s.control_security = *c.control_security;
  // Added to the keys the session already holds, not put in their place, unlike the single values
  // above.
  for (const std::string& key : c.deny) s.denied.push_back(key);
  // The dereference counts on the check above having accepted this same answer, so that loop must
  // stay ahead of this one.
  for (const std::string& answer : c.scc) s.controls.push_back(*parse_control_answer(answer));
  return base::Done();
}

}  // namespace host
