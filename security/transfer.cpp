#include "security/transfer.h"

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "security/audit_chain.h"
#include "security/codecs.h"
#include "security/errors.h"
#include "security/names.h"
#include "security/password.h"
#include "security/record_json.h"
#include "security/store.h"
#include "security/utc_time.h"

namespace sec::transfer {

namespace {

using Out = record_json::Json;
using record_json::write;
using record_json::write_all;
using In = nlohmann::json;

// From this version an export carries the palette's part (aliases, the refused-options
// setting, access requests) and each user's must-change-password mark.
constexpr int kPaletteInExports = 10;

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw StoreError(Fault::BadInput, "import: " + (where.empty() ? "" : where + ": ") + what);
}

// ---- writing ----

// An export names a rule's subject and its rights as text ("group:ADM", "1110").
Out WriteRule(const Rule& r) {
  return {{"application", r.application},
          {"subject", r.subject.text()},
          {"procedure", r.procedure},
          {"effect", codec::text(r.effect)},
          {"rights", r.rights.digits()}};
}

// ---- reading ----

// The texts of the records library throw their own BadInput; here they are named by
// where they stand.
template <typename F>
auto Named(const std::string& where, F read) {
  try {
    return read();
  } catch (const StoreError& e) {
    Fail(where, e.what());
  }
}

template <typename F>
void Checked(const std::string& where, F check) {
  try {
    check();
  } catch (const StoreError& e) {
    Fail(where, e.what());
  }
}

// One JSON object being read, with where it lies for messages. Every member must be
// asked for exactly once; done() refuses the members nobody asked for.
class Object {
 public:
  Object(const In& value, std::string where) : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) Fail(where_, "expected an object");
  }

  const In& member(const char* name) {
    asked_.insert(name);
    const auto it = value_.find(name);
    if (it == value_.end()) Fail(where_, std::string("the member \"") + name + "\" is missing");
    return *it;
  }
  std::string place(const char* name) const { return where_.empty() ? name : where_ + "." + name; }

  std::string text(const char* name) {
    const In& v = member(name);
    if (!v.is_string()) Fail(place(name), "expected a text");
    return v.get<std::string>();
  }
  // A name the store keys on, checked as the administration commands check it.
  std::string name(const char* member_name, const char* what, std::size_t width) {
    return checked_text(member_name, what, width, check_name);
  }
  // The same where "" means none.
  std::string optional_name(const char* member_name, const char* what, std::size_t width) {
    return checked_text(member_name, what, width,
                        [](std::string_view value, std::string_view w, std::size_t n) {
                          if (!value.empty()) check_name(value, w, n);
                        });
  }
  std::string words(const char* member_name, const char* what, std::size_t width) {
    return checked_text(member_name, what, width, check_words);
  }
  std::string free_text(const char* member_name, const char* what, std::size_t width) {
    return checked_text(member_name, what, width, check_text);
  }
  // A time as the store writes it (utc_time.h).
  std::string time(const char* name) {
    std::string value = text(name);
    if (!is_utc_time(value)) Fail(place(name), "expected a UTC time like 2026-12-22T18:40:00.123Z");
    return value;
  }
  bool flag(const char* name) {
    const In& v = member(name);
    if (!v.is_boolean()) Fail(place(name), "expected true or false");
    return v.get<bool>();
  }
  int64_t integer(const char* name, int64_t low, int64_t high) {
    const In& v = member(name);
    if (!v.is_number_integer()) Fail(place(name), "expected a whole number");
    // Unsigned values beyond int64 read as negative through get<int64_t>.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(high))
      Fail(place(name), "out of range");
    const auto n = v.get<int64_t>();
    if (n < low || n > high) Fail(place(name), "out of range");
    return n;
  }
  char character(const char* name) {
    const std::string s = text(name);
    if (s.size() != 1) Fail(place(name), "expected one character");
    return s.front();
  }
  const In& list(const char* name) {
    const In& v = member(name);
    if (!v.is_array()) Fail(place(name), "expected a list");
    return v;
  }

  void done() const {
    for (const auto& [key, ignored] : value_.items()) {
      if (asked_.count(key) == 0) Fail(where_, "unknown member \"" + key + "\"");
    }
  }

 private:
  // A text passed through one of the records library's checks (names.h), its fault
  // named by where the member stands.
  template <typename Check>
  std::string checked_text(const char* member_name, const char* what, std::size_t width,
                           Check check) {
    std::string value = text(member_name);
    Checked(place(member_name), [&] { check(value, what, width); });
    return value;
  }

  const In& value_;
  std::string where_;
  std::set<std::string, std::less<>> asked_;
};

// Watches the parser for a member named twice in one object, which the JSON reader
// would otherwise settle silently by keeping one ("effect":"deny","effect":"allow"
// read as allow). Throws as soon as it sees one, naming where.
class DuplicateMembers {
 public:
  bool operator()(int /*depth*/, nlohmann::json::parse_event_t event, In& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        enter_child();
        frames_.push_back({event == E::object_start, {}, {}, 0});
        break;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case E::key: {
        Frame& frame = frames_.back();
        std::string name = parsed.get<std::string>();
        if (!frame.keys.insert(name).second) {
          Fail(where(), "the member \"" + name + "\" appears twice");
        }
        frame.key = std::move(name);
        break;
      }
      case E::value:
        enter_child();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object = false;
    std::set<std::string, std::less<>> keys;
    std::string key;        // the member being read (objects)
    std::size_t count = 0;  // elements begun so far (lists)
  };
  void enter_child() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
  }
  // "users[2]" for the object being read.
  std::string where() const {
    std::string out;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.object) {
        out += (out.empty() ? "" : ".") + f.key;
      } else {
        out += "[" + std::to_string(f.count - 1) + "]";
      }
    }
    return out;
  }
  std::vector<Frame> frames_;
};

template <typename T, typename ReadOne>
std::vector<T> ReadAll(Object& top, const char* name, ReadOne read_one) {
  std::vector<T> out;
  const In& list = top.list(name);
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Object o(list[i], std::string(name) + "[" + std::to_string(i) + "]");
    out.push_back(read_one(o));
    o.done();
  }
  return out;
}

Application ReadApplication(Object& o) {
  return {o.name("code", "application code", kApplicationWidth),
          o.free_text("version_text", "version text", kVersionWidth)};
}

Group ReadGroup(Object& o) {
  return {o.name("code", "group code", kGroupWidth),
          o.free_text("name", "group name", kGroupNameWidth)};
}

UserRecord ReadUser(Object& o, int schema_version) {
  UserRecord r;
  r.user.name = o.name("name", "user name", kUserWidth);
  r.user.group = o.optional_name("group", "group code", kGroupWidth);
  r.user.disabled = o.flag("disabled");
  r.user.locked = o.flag("locked");
  r.user.failed_attempts = static_cast<int>(o.integer("failed_attempts", 0, 1000000));
  r.user.hide_tree = o.flag("hide_tree");
  r.user.floating = o.flag("floating");
  r.user.created_at = o.time("created_at");
  // Exports of version 1 knew no administrators: import_contents() finds them.
  if (schema_version >= 2) r.user.administrator = o.flag("administrator");
  if (schema_version >= kPaletteInExports)
    r.user.must_change_password = o.flag("must_change_password");
  r.password_hash = o.text("password_hash");
  // An older export holds crypto_pwhash_str hashes: they must convert (the import
  // converts them as it writes them). "" is an export made without the verifiers: the
  // import keeps the store's own for that name.
  if (!r.password_hash.empty()) {
    Checked(o.place("password_hash"), [&] { convert_hash(r.password_hash); });
  }
  return r;
}

Rule ReadRule(Object& o) {
  Rule r;
  r.application = o.name("application", "application code", kApplicationWidth);
  const std::string subject = o.text("subject");
  r.subject = Named(o.place("subject"), [&] { return Subject::parse(subject); });
  r.procedure = o.name("procedure", "procedure", kProcedureWidth);
  if (!codec::parse(o.text("effect"), r.effect)) {
    Fail(o.place("effect"), "expected \"allow\" or \"deny\"");
  }
  const std::string digits = o.text("rights");
  r.rights = Named(o.place("rights"), [&] { return Rights::from_digits(digits); });
  if (r.effect == Effect::Deny && !(r.rights == Rights{}))
    Fail(o.place("rights"), "a deny grants no rights: expected \"0000\"");
  return r;
}

ProcedureSecurity ReadProcedure(Object& o) {
  return {o.name("application", "application code", kApplicationWidth),
          o.name("procedure", "procedure", kProcedureWidth), o.flag("defined")};
}

ControlRule ReadControl(Object& o) {
  ControlRule c;
  c.application = o.name("application", "application code", kApplicationWidth);
  c.procedure = o.name("procedure", "procedure", kProcedureWidth);
  c.control = o.name("control", "control name", kControlWidth);
  c.group = o.name("group", "group code", kGroupWidth);
  c.noejec = o.character("noejec");
  c.ver = o.character("ver");
  return c;
}

OptionAlias ReadAlias(Object& o) {
  OptionAlias a;
  a.application = o.name("application", "application code", kApplicationWidth);
  a.procedure = o.name("procedure", "procedure", kProcedureWidth);
  a.words = o.words("words", "words", kAliasWidth);
  return a;
}

AccessRequest ReadRequest(Object& o) {
  AccessRequest r;
  r.at = o.time("at");
  r.user = o.name("user", "user name", kUserWidth);
  r.application = o.name("application", "application code", kApplicationWidth);
  r.procedure = o.name("procedure", "procedure", kProcedureWidth);
  r.rule = o.free_text("rule", "deciding rule", kRequestRuleWidth);
  return r;
}

AuditEntry ReadAudit(Object& o, int schema_version) {
  AuditEntry e;
  e.id = o.integer("id", 0, INT64_MAX);
  e.at = o.time("at");
  e.actor = o.text("actor");
  e.origin = o.text("origin");
  e.action = o.text("action");
  e.user = o.text("user");
  e.application = o.text("application");
  e.procedure = o.text("procedure");
  e.detail = o.text("detail");
  // Exports before version 6 knew no chain.
  if (schema_version >= 6) {
    e.hash = o.text("hash");
    if (!audit_chain::is_hash(e.hash)) Fail(o.place("hash"), "expected 64 hexadecimal digits");
  }
  return e;
}

}  // namespace

namespace {

// The text as one pretty-printed document would be, written a piece at a time: the
// configuration's members, then the audit trail's entries one by one, each indented
// to where it stands in the whole.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::ostream& out) : out_(out) {}

  // A text says which schema version it is of, and holds only what that version
  // knows: contents read from an older export are written back as that version, so
  // they read back the same (members a later version added would be refused).
  void configuration(const Contents& c) {
    version_ = c.schema_version;
    Out head = {{"format", kFormat},
                {"schema_version", c.schema_version},
                {"applications", write_all(c.applications)},
                {"groups", write_all(c.groups)},
                {"users", write_all(c.users)},
                {"rules", write_all(c.rules, WriteRule)},
                {"procedures", write_all(c.procedures)},
                {"controls", write_all(c.controls)}};
    if (version_ >= kPaletteInExports) {
      head["aliases"] = write_all(c.aliases);
      head["refused_shown"] = write_all(c.refused_shown);
      head["requests"] = write_all(c.requests);
    }
    if (version_ < 2) {
      for (Out& user : head["users"]) user.erase("administrator");
    }
    if (version_ < kPaletteInExports) {
      for (Out& user : head["users"]) user.erase("must_change_password");
    }
    std::string text = Dump(head);
    text.resize(text.size() - 2);  // the object stays open for the audit trail: "\n}"
    out_ << text << ",\n  \"audit\": [";
  }
  void entry(const AuditEntry& e) {
    Out written = write(e);
    if (version_ < 6) written.erase("hash");
    const std::string text = Dump(written);
    out_ << (first_ ? "\n" : ",\n") << "    ";
    for (const char ch : text) {
      out_.put(ch);
      if (ch == '\n') out_ << "    ";
    }
    first_ = false;
  }
  void end() { out_ << (first_ ? "]" : "\n  ]") << "\n}\n"; }

 private:
  static std::string Dump(const Out& value) {
    try {
      return value.dump(2);
    } catch (const nlohmann::json::exception&) {
      throw StoreError(Fault::BadInput,
                       "export: a name or text of the store is not UTF-8 and cannot be written");
    }
  }
  std::ostream& out_;
  bool first_ = true;
  int version_ = kSchemaVersion;
};

}  // namespace

std::string to_json(const Contents& contents) {
  std::ostringstream text;
  DocumentWriter writer(text);
  writer.configuration(contents);
  for (const AuditEntry& e : contents.audit) writer.entry(e);
  writer.end();
  return text.str();
}

void export_json(Store& store, std::ostream& out) {
  DocumentWriter writer(out);
  store.export_streamed([&](const Contents& c) { writer.configuration(c); },
                        [&](const AuditEntry& e) { writer.entry(e); });
  writer.end();
}

namespace {

Contents ReadDocument(const In& document) {
  Object top(document, "");
  const In& format = top.member("format");
  if (!format.is_string() || format.get<std::string>() != kFormat)
    Fail("format", "not an export of a security store (expected \"" + std::string(kFormat) + "\")");
  Contents c;
  c.schema_version = static_cast<int>(top.integer("schema_version", 0, INT32_MAX));
  if (c.schema_version < 1 || c.schema_version > kSchemaVersion)
    Fail("schema_version", "the text is of schema version " + std::to_string(c.schema_version) +
                               ", this program reads versions 1 to " +
                               std::to_string(kSchemaVersion));
  c.applications = ReadAll<Application>(top, "applications", ReadApplication);
  c.groups = ReadAll<Group>(top, "groups", ReadGroup);
  c.users =
      ReadAll<UserRecord>(top, "users", [&](Object& o) { return ReadUser(o, c.schema_version); });
  c.rules = ReadAll<Rule>(top, "rules", ReadRule);
  c.procedures = ReadAll<ProcedureSecurity>(top, "procedures", ReadProcedure);
  c.controls = ReadAll<ControlRule>(top, "controls", ReadControl);
  if (c.schema_version >= kPaletteInExports) {
    c.aliases = ReadAll<OptionAlias>(top, "aliases", ReadAlias);
    const In& shown = top.list("refused_shown");
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const std::string where = "refused_shown[" + std::to_string(i) + "]";
      if (!shown[i].is_string()) Fail(where, "expected a text");
      std::string code = shown[i].get<std::string>();
      Checked(where, [&] { check_name(code, "application code", kApplicationWidth); });
      c.refused_shown.push_back(std::move(code));
    }
    c.requests = ReadAll<AccessRequest>(top, "requests", ReadRequest);
  }
  c.audit =
      ReadAll<AuditEntry>(top, "audit", [&](Object& o) { return ReadAudit(o, c.schema_version); });
  top.done();
  return c;
}

// For an import: the duplicate-member watch over the configuration, and the audit
// trail's entries dropped as they are met, unread and never built.
class SkipTheAudit {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, In& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (depth == 1 && event == E::key) in_audit_ = parsed.get<std::string>() == "audit";
    if (in_audit_ && depth >= 2) return false;
    return duplicates_(depth, event, parsed);
  }

 private:
  DuplicateMembers duplicates_;
  bool in_audit_ = false;
};

}  // namespace

Contents from_json(std::string_view text) {
  const In document = In::parse(text, DuplicateMembers(), false);
  if (document.is_discarded()) Fail("", "not JSON text");
  return ReadDocument(document);
}

Contents read_for_import(std::istream& in) {
  const In document = In::parse(in, SkipTheAudit(), false);
  if (document.is_discarded()) Fail("", "not JSON text");
  return ReadDocument(document);
}

}  // namespace sec::transfer
