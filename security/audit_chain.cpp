/*
 * Links audit entries by hashing each one together with the hash before it, and walks the stored
 * trail to check those links. The append, rebuild and check paths share one canonical text and one
 * hash function, so a change to either makes hashes already stored stop matching. The walks read
 * the table in pieces by ascending id and carry the last hash and id from one piece to the next.
 * The user key lies outside the hashed text and is checked separately.
 */
#include "security/audit_chain.h"

#include <sodium.h>

#include <array>
#include <limits>

#include "security/names.h"

namespace sec::audit_chain {

namespace {

// The length counts bytes, so a value may itself hold colons or newlines: "a:b" becomes "3:a:b"
// and a newline, and an empty value still leaves "0:".
void field(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out.append(value);
  out += '\n';
}

}  // namespace

std::string canonical(std::string_view previous, const AuditEntry& e) {
  std::string out;
  out.reserve(previous.size() + 64 + e.at.size() + e.actor.size() + e.origin.size() +
              e.action.size() + e.user.size() + e.application.size() + e.procedure.size() +
              e.detail.size());
  out.append(previous);
  out += '\n';
  field(out, std::to_string(e.id));
  // The order is part of the hash: moving, adding or dropping a value here changes the hash of
  // every entry.
  for (const std::string* value :
       {&e.at, &e.actor, &e.origin, &e.action, &e.user, &e.application, &e.procedure, &e.detail}) {
    field(out, *value);
  }
  return out;
}

std::string hash(std::string_view previous, const AuditEntry& entry) {
  const std::string text = canonical(previous, entry);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    // High half first: byte 0xA3 gives "a" (10), then "3".
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool is_hash(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

namespace {

// read() and verify() take these columns by position, so the order must stay in step with them and
// with the rows a PieceReader gives.
constexpr const char* kColumns =
    "SELECT id, at, actor, origin, action, user_name, application, proc_name, detail, hash, "
    "user_key FROM audit ";

// Leaves out column 10, the user key, which AuditEntry does not take; verify() reads it from the
// row.
AuditEntry read(const sql::Row& row) {
  return {row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4),
          row.text(5),    row.text(6), row.text(7), row.text(8), row.text(9)};
}

constexpr int64_t kPiece = 2000;  // entries read per statement while walking

}  // namespace

int64_t append(sql::Connection& c, const AuditEntry& e) {
  const sql::Params fields{e.at,          e.actor,     e.origin, e.action, e.user, name_key(e.user),
                           e.application, e.procedure, e.detail};
  if (c.dialect() == Backend::PostgreSQL) {
    const sql::Rows rows = c.query(
        "INSERT INTO audit (at, actor, origin, action, user_name, user_key, application, "
        "proc_name, detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
        fields);
    return rows.empty() ? 0 : rows[0].integer(0);
  }
  const sql::Rows last = c.query("SELECT id, hash FROM audit ORDER BY id DESC LIMIT 1");
  AuditEntry linked = e;
  // The id is hashed too, so it must be settled before the hash is made. The open write
  // transaction keeps another writer from taking the same id and previous hash.
  linked.id = last.empty() ? 1 : last[0].integer(0) + 1;
  const std::string previous = last.empty() ? std::string(kGenesis) : last[0].text(1);
  // Id first, the nine shared fields next, hash last: eleven values in the order of the column
  // list below.
  sql::Params p{linked.id};
  p.insert(p.end(), fields.begin(), fields.end());
  p.emplace_back(hash(previous, linked));
  c.query(
      "INSERT INTO audit (id, at, actor, origin, action, user_name, user_key, application, "
      "proc_name, detail, hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      p);
  return linked.id;
}

int64_t chain_all(sql::Connection& c) {
  std::string previous(kGenesis);
  int64_t after = 0;
  int64_t count = 0;
  for (;;) {
    const sql::Rows rows =
        c.query(std::string(kColumns) + "WHERE id > ? ORDER BY id LIMIT ?", {after, kPiece});
    for (const sql::Row& row : rows) {
      const AuditEntry e = read(row);
      previous = hash(previous, e);
      c.query("UPDATE audit SET hash = ? WHERE id = ?", {previous, e.id});
      after = e.id;
      ++count;
    }
    // A short piece is the last. With exactly 4000 entries, two full pieces are followed by an
    // empty one that ends the walk.
    if (static_cast<int64_t>(rows.size()) < kPiece) return count;
  }
}

AuditCheck verify(sql::Connection& c, std::string_view expected_head) {
  return verify(
      [&c](int64_t after, int64_t count) {
        return c.query(std::string(kColumns) + "WHERE id > ? ORDER BY id LIMIT ?", {after, count});
      },
      expected_head);
}

AuditCheck verify(const PieceReader& piece, std::string_view expected_head) {
  AuditCheck check;
  check.expected_found = expected_head.empty();
  std::string previous(kGenesis);
  // Starts far below 1, so entries with a zero or negative id are walked as well.
  int64_t after = std::numeric_limits<int64_t>::min();
  for (;;) {
    const sql::Rows rows = piece(after, kPiece);
    for (const sql::Row& row : rows) {
      const AuditEntry e = read(row);
      ++check.entries;
      // Only the first break is reported, but the walk goes on so that the entry count, the head
      // and the search for the expected hash cover the whole trail.
      if (!check.broken) {
        const std::string expected = hash(previous, e);
        if (e.hash != expected) {
          check.broken = e;
          check.why = e.hash.empty() ? "it carries no hash"
                      : check.entries == 1
                          ? "its hash does not match its contents as the first entry"
                          : "its hash does not match its contents and the entry before it";
        } else if (row.text(10) != name_key(e.user)) {
          check.broken = e;
          check.why = "its user key is not its user's";
        }
      }
      if (!expected_head.empty() && e.hash == expected_head) check.expected_found = true;
      // Goes on from the stored hash, not the computed one, because that is what the next entry
      // was linked to.
      previous = e.hash;
      after = e.id;
      check.head = e;
    }
    if (static_cast<int64_t>(rows.size()) < kPiece) return check;
  }
}

std::optional<AuditEntry> head(sql::Connection& c) {
  const sql::Rows rows = c.query(std::string(kColumns) + "ORDER BY id DESC LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return read(rows[0]);
}

}  // namespace sec::audit_chain
