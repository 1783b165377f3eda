// Scripts with a fault: the host names the line and what is wrong, runs nothing
// after it, closes every window, unloads the module and exits with 2.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/host_runner.h"

namespace host_test {
namespace {

// One row of the table below, and one test. The text in what becomes the test's name, so it must
// stay distinct from that of other rows even after its punctuation has turned into underscores.
struct BadScript {
  const char* what;
  std::string script;
  // Counted from 1 over the whole script, set-up lines included. In "controlsecurity 1", "scc
  // ?Button7 1 D", "open", "press ?BUTTON7" the fault is the press, so line is 4.
  int line;
  const char* message;  // a part of the message that names the fault
};

const std::string kOpen = "open\n";
// One character more than the 255 that the message about a long find text must mention.
const std::string kLong256(256, 'x');

const BadScript kBadScripts[] = {
    {"unknown command", "frobnicate 3\n", 1, "frobnicate"},
    {"missing argument", kOpen + "select\n", 2, "select ROW"},
    {"extra argument", kOpen + "open now\n", 2, "open"},
    {"row not a number", kOpen + "select first\n", 2, "whole number"},
    {"number with junk", kOpen + "post 0x40Z\n", 2, "0x40Z"},
    {"row zero", kOpen + "select 0\n", 2, "out of range"},
    {"row past the end", kOpen + "accept 22\n", 2, "21 rows"},
    {"row inside a closed node", kOpen + "select 7\n", 2, "closed node"},
    {"drop-down row past the end", kOpen + "choose 22\n", 2, "out of range"},
    {"node row negative", kOpen + "open-node -1\n", 2, "out of range"},
    {"huge number", kOpen + "select 99999999999999999999999\n", 2, "out of range"},
    {"no tree window yet", "select 1\n", 1, "no tree window"},
    {"refused window is no tree window", "permit Ordav:TreeApp no\n" + kOpen + "dump\n", 3,
     "no tree window"},
    {"thread never started", kOpen + "post 1024 3\n", 2, "never started"},
    {"thread without a window", kOpen + "dump 1\n", 2, "no open window"},
    {"close a thread never started", kOpen + "close 9\n", 2, "never started"},
    {"find text too long", kOpen + "find " + kLong256 + "\n", 2, "255"},
    {"user too long", "session user=" + std::string(31, 'u') + "\n", 1, "user"},
    // Widths count characters, not the bytes of their UTF-8.
    {"user of accented letters too long", "session user=José" + std::string(27, 'u') + "\n", 1,
     "31 characters long"},
    {"user with a letter Latin-1 lacks", "session user=Ωmega\n", 1, "Latin-1"},
    {"group too long", "session user=ana group=ABCDE\n", 1, "group"},
    {"version too long", "session version=\"" + std::string(61, 'v') + "\"\n", 1, "version"},
    {"boton too long", "session boton=SS\n", 1, "boton"},
    {"hidetree too long", "session hidetree=" + std::string(21, '1') + "\n", 1, "hidetree"},
    {"rights not four digits", "session rights=12\n", 1, "four digits"},
    {"rights with a letter", "session rights=10a0\n", 1, "four digits"},
    {"request out of range", "session request=256\n", 1, "out of range"},
    {"unknown session value", "session colour=red\n", 1, "colour"},
    {"session pair without =", "session user\n", 1, "NAME=VALUE"},
    {"exact neither on nor off", kOpen + "exact maybe\n", 2, "on, off"},
    {"unknown answer", "answer perhaps\n", 1, "yes, no, cancel, ok"},
    {"permit neither yes nor no", "permit Jorap maybe\n", 1, "yes, no"},
    {"unknown init object", "init errors=mine\n", 1, "host, null"},
    {"init names a value twice", "init errors=host errors=null\n", 1, "twice"},
    {"unknown control name", kOpen + "press ?BUTTON99\n", 2, "?BUTTON99"},
    {"control number past the last", kOpen + "press 11\n", 2, "field 11"},
    {"unknown key", kOpen + "key Alt+F13\n", 2, "Alt+F13"},
    {"resize to nothing", kOpen + "resize 0 100\n", 2, "WIDTH"},
    {"qvaria key too long", "qvaria " + kLong256 + " 3\n", 1, "KEYTEXT"},
    // Its records would echo it twice over, however long it was.
    {"store address too long", "store sqlite:" + std::string(5000, 'x') + "\n", 1, "at most 4096"},
    {"qvaria thread not a number", "qvaria Modulo three\n", 1, "THREADNO"},
    {"string not closed", kOpen + "find \"Ayuda\n", 2, "not closed"},
    {"string escape invalid", kOpen + "find \"\\q\"\n", 2, "JSON"},
    {"NUL inside a string", kOpen + "find \"a\\u0000b\"\n", 2, "NUL"},
    {"byte that is not UTF-8", kOpen + "find caf\xe9\n", 2, "UTF-8"},
    {"overlong UTF-8 form", kOpen + "find \xc0\xaf\n", 2, "UTF-8"},
    {"UTF-8 cut short", kOpen + "find abc\xe2\x82\n", 2, "UTF-8"},
    {"not UTF-8 inside a comment", "# caf\xe9\n", 1, "UTF-8"},
    {"control character", kOpen + "find a\x01z\n", 2, "control character"},
    {"message box without an answer", kOpen + "key Alt+F12\n", 2, "no answer"},
    // An answer nobody asked for would be taken by whatever box comes next.
    {"answer never used", kOpen + "answer yes\n", 2, "never used"},
    {"answers left over after a box", kOpen + "answer cancel\nanswer yes\nanswer no\nkey Alt+F12\n",
     3, "2 answers"},
    {"press a hidden window", kOpen + "press ?BUTTON4\npress ?BUTTON7\n", 3, "hidden"},
    {"press a disabled control",
     "controlsecurity 1\nscc ?Button7 1 D\n" + kOpen + "press ?BUTTON7\n", 4, "disabled"},
    {"find in a hidden find box", "controlsecurity 1\nscc ?loc:find 1 X\n" + kOpen + "find Ayuda\n",
     4, "?LOC:FIND"},
    {"check a control that is not there", kOpen + "check ?DEFINIDA on\n", 2, "?DEFINIDA"},
    {"check without on or off", kOpen + "check ?LOC:EXACT maybe\n", 2, "maybe"},
    {"choose in a control that is not there", kOpen + "choose 1 ?GRUPO\n", 2, "?GRUPO"},
    {"adduser without a store", "adduser olga clave-de-olga OPER\n", 1, "no store is in use"},
    {"allow without a store", "allow everyone *\n", 1, "no store is in use"},
    {"adduser group too long", "adduser olga clave-de-olga OPERA\n", 1, "group"},
    {"storefault of no kind", "storefault sometimes\n", 1, "sometimes"},
    {"type into a button", kOpen + "type ?BUTTON7 hola\n", 2, "not a text entry"},
    {"type into a control that is not there", kOpen + "type ?NOMBRE hola\n", 2, "?NOMBRE"},
    {"select-cell past the end", kOpen + "select-cell ?LIST1 22\n", 2, "21 rows"},
    {"select-cell with a column in a list", kOpen + "select-cell ?LIST1 1 2\n", 2, "no columns"},
    {"edit in a list", kOpen + "edit ?LIST1 1 1 x\n", 2, "not a table"},
    {"on a thread never started", kOpen + "on 7 press ?BUTTON7\n", 2, "never started"},
    {"on a command that acts on no window", kOpen + "on 2 signout\n", 2, "does not act"},
    {"on inside on", kOpen + "on 2 on 2 dump\n", 2, "does not act"},
    {"on without the command's arguments", kOpen + "on 2 press\n", 2, "press CONTROL"},
};

// Holds no state of its own; it is here to give TEST_P its parameter type.
class BadScriptTest : public ::testing::TestWithParam<BadScript> {};

// Runs one row with an extra "open" at its end, finds the first error record, then walks all the
// records to check what stands before and after it.
TEST_P(BadScriptTest, IsReportedAndEndsTheRun) {
  const BadScript& bad = GetParam();
  // Holds just the script. The host runs in another scratch folder, which run_host makes for
  // itself.
  const Scratch folder;
  // A line after the fault that would show if the host went on.
  const HostRun run = run_host(write_script(folder, bad.script + "open\n"));
  // run_host leaves lines it can't read out of the records, so the checks below would be looking
  // at an incomplete list. Hence the test stops here.
  ASSERT_EQ(run.bad_line, "") << run.output;
  // Tells a reported fault from a crash too: a host killed by a signal shows up as 128 plus the
  // signal's number.
  EXPECT_EQ(run.status, 2) << run.output;

  // Ends at records.size() when there is no error record.
  std::size_t error = 0;
  while (error < run.records.size() && run.records[error]["event"] != "error") ++error;
  // Must be an ASSERT, since the next check indexes the records with this value.
  ASSERT_LT(error, run.records.size()) << "no error record in:\n" << run.output;
  // The line has to be equal, while the "~" after message asks only that the text occur somewhere
  // in it.
  EXPECT_TRUE(contains(run.records[error], {{"line", bad.line}, {"message~", bad.message}}))
      << run.records[error].dump();

  // Nothing after the fault runs; the windows opened before it are closed.
  int trees_started = 0, trees_returned = 0;
  // The records are const here, and [] on a const JSON object needs the key to exist. run_host
  // guarantees "event" in each record; "procedure" is looked up only once the record is known to
  // be a start.
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    const auto& r = run.records[i];
    // The "open" added after the fault would show up here, as a start with an index above the
    // error's.
    if (r["event"] == "start" && r["procedure"] == "Ordav:TreeApp") {
      EXPECT_LT(i, error) << "a window opened after the error";
      ++trees_started;
    }
    // Counted whatever procedure it belongs to, so a new row that makes some other procedure
    // return would upset the balance with trees_started.
    if (r["event"] == "returned") ++trees_returned;
    if (r["event"] == "error") {
      // The search above stopped at the first error, so any other index here means one more was
      // written.
      EXPECT_EQ(i, error) << "a second error record";
    }
  }
  // Rows that fail before opening anything compare 0 with 0.
  EXPECT_EQ(trees_returned, trees_started);
  // There is a last record to look at, because the ASSERT_LT above proved the list is not empty.
  EXPECT_EQ(run.records.back()["event"], "unload");
}

// A fault in a huge line echoes a bounded piece of it, saying how much was left out,
// so one bad line never makes an error record as large as itself.
struct LongInput {
  // Only labels a failure, so unlike BadScript's it need not be unique.
  const char* what;
  std::string before, after;  // the script line is before + 100,000 bytes + after
};

// The same digits land in a different place each time and so meet a different check: after "post "
// they are a number too large, between "post 1" and "z" no number at all, and after an opening
// quote a string that never ends.
const LongInput kLongInputs[] = {
    {"unknown command", "", " 1"},
    {"number out of range", "post ", ""},
    {"word that is no number", "post 1", "z"},
    {"row past the end", kOpen + "select 9", ""},
    {"unknown session value", "session ", "=1"},
    {"string not closed", "find \"", ""},
    {"unknown control name", kOpen + "press ?", ""},
    {"unknown answer", "answer ", ""},
};

// Uses EXPECT throughout, so an input that fails doesn't keep the later ones from being tried.
TEST(BadScriptEcho, CutsTheOffendingTextAndSaysHowMuchWasCut) {
  for (const LongInput& input : kLongInputs) {
    SCOPED_TRACE(input.what);
    const Scratch folder;
    // Nines serve both as a number and as a plain word, and hold no quote or space that would end
    // the piece early.
    const std::string payload(100000, '9');
    const HostRun run = run_host(write_script(folder, input.before + payload + input.after + "\n"));
    EXPECT_EQ(run.status, 2);
    std::size_t errors = 0;
    for (const auto& r : run.records) {
      if (r["event"] != "error") continue;
      ++errors;
      const std::string message = r["message"];
      // Measures the whole record, not just its message: under 400 bytes for a line of over
      // 100,000. The failure text is cut as well, or a failing test would print it all.
      EXPECT_LT(r.dump().size(), 400u) << message.substr(0, 400);
      EXPECT_NE(message.find("more bytes"), std::string::npos) << message;
    }
    // Also catches a run without an error record, for which the loop would have checked nothing.
    EXPECT_EQ(errors, 1u) << run.output.substr(0, 2000);
  }
}

// Makes one test of each row of kBadScripts, named by the function below.
INSTANTIATE_TEST_SUITE_P(Host, BadScriptTest, ::testing::ValuesIn(kBadScripts),
                         [](const ::testing::TestParamInfo<BadScript>& p) {
                           // GoogleTest takes only letters, digits and underscores in a name, and
                           // no name twice. "session pair without =" becomes
                           // "session_pair_without__".
                           std::string name;
                           for (const char* c = p.param.what; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace host_test
