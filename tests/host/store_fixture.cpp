/*
 * Turns a text description into calls on a newly opened SQLite store, one line at a time. Each
 * line is split into words, and the first word chooses the branch that checks the word count and
 * passes the rest to the store. Statements take effect in file order, so those before a faulty
 * line have already been carried out when the exception leaves.
 */
#include "tests/host/store_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "security/store.h"

namespace host_test {

namespace {

// Words separated by blanks; "..." keeps blanks inside one word.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // `any` records that a word has begun even if it has no characters yet. It lets "" count as an
  // empty word, while a run of several blanks adds none.
  bool quoted = false, any = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// A bare blank would separate words, so "_" stands for it. Only the first character of a longer
// word is used.
char scc(const std::string& word) { return word == "_" || word.empty() ? ' ' : word[0]; }

}  // namespace

void build_store(const std::string& description_path, const std::string& store_path) {
  std::ifstream in(description_path);
  if (!in) throw std::runtime_error("cannot read " + description_path);
  sec::OpenOptions options;
  options.create = true;
  auto store = sec::Store::open("sqlite:" + store_path, options);
  const sec::Actor a{"fixture", "scenario"};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto w = words_of(line);
    if (w.empty() || w[0][0] == '#') continue;
    const std::string where = description_path + ":" + std::to_string(number);
    // The count includes the statement's own word: need(4) makes w[0] to w[3] valid. It must come
    // before those are indexed, because the vector's operator[] does not check.
    auto need = [&](std::size_t n) {
      if (w.size() < n) throw std::runtime_error(where + ": too few words");
    };
    // Flags are looked for from the fifth word on, after the name, group and password, so a
    // password that reads "disabled" is not taken for a flag.
    auto has = [&](const char* flag) {
      for (std::size_t i = 4; i < w.size(); ++i) {
        if (w[i] == flag) return true;
      }
      return false;
    };
    if (w[0] == "application") {
      need(2);
      store->add_application({w[1], w.size() > 2 ? w[2] : ""}, a);
    } else if (w[0] == "group") {
      need(2);
      store->add_group({w[1], w.size() > 2 ? w[2] : ""}, a);
    } else if (w[0] == "user") {
      need(4);
      store->add_user({w[1], w[2] == "-" ? "" : w[2], w[3], has("hidetree"), has("floating")}, a);
      // Disabling is a separate call that names the user, so it follows the one that adds it.
      if (has("disabled")) store->set_disabled(w[1], true, a);
    } else if (w[0] == "allow" || w[0] == "deny") {
      const bool allow = w[0] == "allow";
      // A deny has no rights word, so it needs one word fewer and stores default-constructed
      // rights.
      need(allow ? 5 : 4);
      store->set_rule(
          {w[2], sec::Subject::parse(w[1]), w[3], allow ? sec::Effect::Allow : sec::Effect::Deny,
           allow ? sec::Rights::from_digits(w[4]) : sec::Rights{}},
          a);
    } else if (w[0] == "controls") {
      need(4);
      store->set_procedure_security({w[1], w[2], w[3] == "defined"}, a);
    } else if (w[0] == "control") {
      need(7);
      store->set_control_rule({w[1], w[2], w[3], w[4], scc(w[5]), scc(w[6])}, a);
    } else if (w[0] == "show-refused") {
      need(2);
      store->set_show_refused(w[1], true, a);
    } else {
      throw std::runtime_error(where + ": unknown statement " + w[0]);
    }
  }
}

}  // namespace host_test
