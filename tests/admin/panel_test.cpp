// The tool's picture of the panel against the panel itself: the scripted host opens
// a real panel under a policy, and what it asked and showed must be what menu::Open
// says from the menu table. A panel that asks, shows or secures anything the table
// does not say fails here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "menu/catalogue.h"
#include "tests/host/host_runner.h"

namespace {

// Upper-cases byte by byte, so keys that differ only in case compare equal. The cast to unsigned
// char matters: std::toupper is undefined for a negative char, which a byte above 127 can be.
std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct PanelCase {
  const char* name;
  // Keys the policy answers no to; a key not listed counts as permitted when the expectation is
  // built.
  std::vector<std::string> refused;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class PanelTable : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelTable, AsksAndShowsWhatThePanelDoes) {
  const PanelCase& c = GetParam();
  std::set<std::string> refused;
  std::string script = "session user=ana application=CORVENA group=ADM\ncontrolsecurity 1\n";
  // One list feeds both sides, so host and table work under the same policy: "Jorap" becomes the
  // script line "permit Jorap no" and the set entry "JORAP".
  for (const auto& key : c.refused) {
    refused.insert(Folded(key));
    script += "permit " + key + " no\n";
  }
  // With the panel's own procedure refused, the script ends at open and asks for no dump. rows
  // then stays empty, and the table must show nothing either.
  const bool opens = refused.count(Folded(menu::kPanelProcedure)) == 0;
  script += opens ? "init\nopen\ndump\nanswer yes\nkey Alt+F12\nclose\n" : "init\nopen\n";
  const host_test::Scratch folder;
  const host_test::HostRun run = host_test::run_host(host_test::write_script(folder, script));
  ASSERT_EQ(run.status, 0) << run.errors;

  std::vector<std::string> asked, controls;
  std::vector<nlohmann::json> rows;
  for (const auto& r : run.records) {
    // Answer 0 is a refusal and any other value a permission, written as "key yes" or "key no" to
    // match the strings built from the table.
    if (r["event"] == "O_VERIFI")
      asked.push_back(r["procedure"].get<std::string>() + (r["answer"] == 0 ? " no" : " yes"));
    if (r["event"] == "LEERSCC") controls.push_back(r["control"]);
    if (r["event"] == "dump") rows = r["rows"].get<std::vector<nlohmann::json>>();
  }

  const menu::Opening expected =
      menu::Open([&](std::string_view key) { return refused.count(Folded(key)) == 0; });
  std::vector<std::string> expected_asked;
  for (const auto& q : expected.asked)
    expected_asked.push_back(q.key + (q.allowed ? " yes" : " no"));
  std::vector<std::string> expected_controls;
  // The yes is fixed, so it holds only for policies that leave this key permitted.
  if (expected.opens) {
    // Alt+F12 asks once more, for the security-definition procedure.
    expected_asked.push_back(std::string(menu::kDefineSecurity) + " yes");
    for (auto name : menu::kSecuredControls) expected_controls.emplace_back(name);
  }
  // Vectors are compared, so order and repeated questions count too.
  EXPECT_EQ(asked, expected_asked);
  EXPECT_EQ(controls, expected_controls);

  // Fatal on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(rows.size(), expected.shown.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(rows[i]["TEXTO"], std::string(expected.shown[i]->text));
    EXPECT_EQ(rows[i]["PROCEDIMIENTO"], menu::StoredKey(expected.shown[i]->key));
    // Only the depth is compared: -2 and 2 match.
    EXPECT_EQ(std::abs(rows[i]["LEVEL"].get<int>()), std::abs(expected.shown[i]->level));
  }
}

// Each name becomes part of a test name, so keep it unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Policies, PanelTable,
    ::testing::Values(PanelCase{"Everything", {}}, PanelCase{"NoPanel", {"Ordav:TreeApp"}},
                      PanelCase{"NoAdministration", {"Jorap"}},
                      PanelCase{"NoAdministrationTree", {"Jorap:TreeApp"}},
                      PanelCase{"HelpRootAndOneEntry", {"AyudasdelSistema", "Hiln:GenAyuda"}},
                      PanelCase{
                          "AllHelp",
                          {"AyudasdelSistema", "Hiln:BrwTHY", "Hiln:TreeAyuda", "Hiln:GenAyuda"}}),
    [](const ::testing::TestParamInfo<PanelCase>& p) { return std::string(p.param.name); });

}  // namespace
