// The security service: its policy, how keys and control names match, the trace of
// every call with its arguments exactly as received, and questions from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modules/kevo55/kevo55.h"
#include "runtime/trace.h"
#include "tests/modules/window_support.h"

namespace {

using rt::trace::Record;

// Names come back in the order the record holds them, so comparing the result with a list checks
// the sequence of members as well as their presence.
std::vector<std::string> keys_of(const Record& r) {
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  return keys;
}

// The policy is shared state behind free functions, so it is reset on both sides of each test; a
// rule left over would change another test's answers. The recorder is new for each test, because
// the framework builds a fresh fixture object every time.
class Kevo55Test : public ::testing::Test {
 protected:
  void SetUp() override { Kevo55::policy::reset(); }
  void TearDown() override { Kevo55::policy::reset(); }
  rt::trace::Recorder recorder;
};

TEST_F(Kevo55Test, DefaultsPermitEverythingWithoutControlSecurity) {
  EXPECT_EQ(Kevo55::O_VERIFI("ANA", "CORVENA", "Ordav:TreeApp"), 1);
  EXPECT_EQ(Kevo55::O_VERIFI("", "", ""), 1);
  EXPECT_EQ(Kevo55::LEERSPR("CORVENA", "Ordav:TreeApp"), "");
  EXPECT_EQ(Kevo55::LEERSCC("CORVENA", "Ordav:TreeApp", "?BUTTON1", "ADM"), "  ");
}

struct KeyCase {
  const char* asked;
  uint8_t answer;
};

TEST_F(Kevo55Test, PermissionKeysMatchIgnoringCaseAndTrailingSpacesOnly) {
  // The rule is stored with trailing spaces and first asked for without them, so the match has to
  // ignore them on the stored side as well as in the question.
  Kevo55::policy::permit("Pelun:BrwANS  ", false);
  const KeyCase cases[] = {
      {"Pelun:BrwANS", 0},  {"PELUN:BRWANS", 0}, {"pelun:brwans   ", 0},
      {" Pelun:BrwANS", 1},  // a leading space is part of the name
      {"Pelun:BrwANSF", 1}, {"Pelun:BrwAN", 1},  {"", 1},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Kevo55::O_VERIFI("ANA", "CORVENA", c.asked), c.answer) << '"' << c.asked << '"';
  }
  // A rule given under another spelling has to replace the earlier one, so the answer turns from 0
  // to 1.
  Kevo55::policy::permit("PELUN:BRWANS", true);
  EXPECT_EQ(Kevo55::O_VERIFI("ANA", "CORVENA", "Pelun:BrwANS"), 1);
  // Refused once more so that the reset has something to drop; otherwise the final 1 would prove
  // nothing.
  Kevo55::policy::permit("pelun:brwans", false);
  Kevo55::policy::reset();
  EXPECT_EQ(Kevo55::O_VERIFI("ANA", "CORVENA", "Pelun:BrwANS"), 1);
}

TEST_F(Kevo55Test, ControlAnswersAreAlwaysTwoCharacters) {
  Kevo55::policy::set_scc("?button1  ", "1", "0");
  // Each part fills exactly one position: "XYZ" is cut to "X" and the empty part becomes a space,
  // which gives "X ".
  Kevo55::policy::set_scc("?LIST2", "XYZ", "");  // longer and empty parts
  // The empty first part must still hold its place, or the "1" would move into the first position.
  Kevo55::policy::set_scc("?BUTTON4", "", "1");
  struct Case {
    const char* control;
    const char* answer;
  } const cases[] = {
      {"?BUTTON1", "10"}, {"?Button1   ", "10"}, {"?list2", "X "},
      {"?BUTTON4", " 1"}, {"?BUTTON7", "  "},    {" ?BUTTON1", "  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kevo55::LEERSCC("CORVENA", "Ordav:TreeApp", c.control, "ADM"), c.answer) << c.control;
  }
}

TEST_F(Kevo55Test, ControlSecurityAnswerIsKeptBounded) {
  Kevo55::policy::set_control_security("1");
  EXPECT_EQ(Kevo55::LEERSPR("CORVENA", "Ordav:TreeApp"), "1");
  const std::string huge = "1" + std::string(100000, 'x');
  Kevo55::policy::set_control_security(huge);
  const std::string answer = Kevo55::LEERSPR("CORVENA", "Ordav:TreeApp");
  EXPECT_LE(answer.size(), 255u);
  // Compared with a prefix of the answer's own length: the exact limit is left open up to 255, but
  // what is kept must be the beginning of the text.
  EXPECT_EQ(answer, huge.substr(0, answer.size()));
}

TEST_F(Kevo55Test, TracesEveryCallWithItsArgumentsAsReceived) {
  // Trailing spaces, an embedded NUL, bytes that are not UTF-8 and a long text all
  // reach the trace untouched.
  const std::string user("ANA   ");
  // The explicit length of 12 (7 letters, the NUL, "X" and 3 spaces) is needed because a plain
  // literal would end at the NUL.
  const std::string application("CORVENA\0X   ", 12);
  const std::string raw("\xff\xfe?\x80", 4);
  const std::string longest(5000, 'L');
  Kevo55::policy::permit(longest, false);
  Kevo55::policy::set_scc("?BUTTON1", "1", "1");

  EXPECT_EQ(Kevo55::O_VERIFI(user, application, longest), 0);
  Kevo55::LEERSPR(application, raw);
  // The rule for "?BUTTON1" matches and answers "11", while the trace must still show the lower
  // case and the trailing space that were passed in.
  Kevo55::LEERSCC(application, "Ordav:TreeApp", "?button1 ", "ADM ");
  // The extra argument adds an "option" member between group and answer; the call above, made
  // without it, has no such member at all.
  Kevo55::LEERSCC(application, "Ordav:TreeApp", "?BUTTON7", "", uint8_t{3});
  Kevo55::O_TRAERTF("Zefra_Frame", application, "QOR", raw);

  const auto all = recorder.all();
  // Stops the test here on a wrong count, since the checks below index up to all[4].
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(keys_of(all[0]),
            (std::vector<std::string>{"event", "user", "application", "procedure", "answer"}));
  EXPECT_EQ(all[0]["event"], "O_VERIFI");
  EXPECT_EQ(all[0]["user"].get<std::string>(), user);
  EXPECT_EQ(all[0]["application"].get<std::string>(), application);
  EXPECT_EQ(all[0]["procedure"].get<std::string>(), longest);
  EXPECT_EQ(all[0]["answer"], 0);

  EXPECT_EQ(keys_of(all[1]),
            (std::vector<std::string>{"event", "application", "procedure", "answer"}));
  EXPECT_EQ(all[1]["procedure"].get<std::string>(), raw);
  EXPECT_EQ(all[1]["answer"], "");

  EXPECT_EQ(keys_of(all[2]), (std::vector<std::string>{"event", "application", "procedure",
                                                       "control", "group", "answer"}));
  EXPECT_EQ(all[2]["control"], "?button1 ");
  EXPECT_EQ(all[2]["group"], "ADM ");
  EXPECT_EQ(all[2]["answer"], "11");
  EXPECT_EQ(keys_of(all[3]), (std::vector<std::string>{"event", "application", "procedure",
                                                       "control", "group", "option", "answer"}));
  EXPECT_EQ(all[3]["option"], 3);
  EXPECT_EQ(all[3]["answer"], "  ");

  EXPECT_EQ(all[4]["event"], "O_TRAERTF");
  EXPECT_EQ(all[4]["arguments"], Record::array({"Zefra_Frame", application, "QOR", raw}));
}

TEST_F(Kevo55Test, Kevo045RecordsClippedListsAndLeavesTheQueuesAlone) {
  rt::Queue<Kevo55::KevoQUEUECTL> controls;
  for (const char* name : {"?BUTTON1", "?LIST2  ", "?BUTTON4"}) {
    controls.buffer().NOMBRECONTROL = name;
    controls.add();
  }
  rt::Queue<Kevo55::KevoQUEUECMP> fields;
  fields.buffer().NOMBRECAMPO = "QPRC:TEXTO";
  fields.buffer().ARCHIVO = "QPRC";
  fields.add();
  // Record 2 is fetched and its buffer changed without a put, so a call that stepped through the
  // caller's queue would move the position or overwrite the edit.
  ASSERT_TRUE(controls.get(2));
  controls.buffer().NOMBRECONTROL = "edited, not put";

  {
    // The call runs the definition window until it is closed.
    modules_test::CloseWhenOpen closer("Kevo045$Kevo045");
    // Blocks until the window is closed, which is why the closer has to exist before the call.
    Kevo55::Kevo045(controls, fields);
  }

  EXPECT_EQ(controls.pointer(), 2);
  EXPECT_EQ(controls.buffer().NOMBRECONTROL.str(), "edited, not put");
  EXPECT_EQ(fields.pointer(), 1);
  ASSERT_EQ(controls.records(), 3);
  const auto all = recorder.of("Kevo045");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].dump(), R"({"event":"Kevo045","controls":["?BUTTON1","?LIST2","?BUTTON4"],)"
                           R"("fields":[{"NOMBRECAMPO":"QPRC:TEXTO","ARCHIVO":"QPRC"}]})");
}

TEST_F(Kevo55Test, AnswersManyThreadsAtOnceWhileThePolicyChanges) {
  Kevo55::policy::permit("Jorap:TreeApp", false);
  constexpr int kThreads = 8;
  constexpr int kCalls = 500;
  // The threads only count wrong answers; the one check is made after they have all been joined.
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < kThreads; ++t) {
    askers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) {
        // Neighbouring threads ask opposite questions at the same step: at i = 0, thread 0 asks
        // for the refused name and thread 1 for the permitted one.
        const bool refused = (i + t) % 2 == 0;
        const uint8_t answer =
            Kevo55::O_VERIFI("ANA", "CORVENA", refused ? "JORAP:TREEAPP " : "Pelun:BrwANS");
        if (answer != (refused ? 0 : 1)) ++wrong;
        // Only the length is checked, because the writer keeps switching this control between "01"
        // and "11", and before its first rule the answer is two spaces.
        if (Kevo55::LEERSCC("CORVENA", "Ordav:TreeApp", "?LIST2", "ADM").size() != 2) ++wrong;
      }
    });
  }
  // Another thread keeps rewriting rules the askers do not depend on.
  std::thread writer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kCalls; ++i) {
      Kevo55::policy::permit("Fesh:SlcEMP", i % 2 == 0);
      Kevo55::policy::set_scc("?LIST2", i % 2 ? "1" : "0", "1");
    }
  });
  go = true;
  for (auto& a : askers) a.join();
  writer.join();
  EXPECT_EQ(wrong.load(), 0);
  // One record per question, none torn or lost.
  EXPECT_EQ(recorder.of("O_VERIFI").size(), static_cast<std::size_t>(kThreads * kCalls));
}

}  // namespace
