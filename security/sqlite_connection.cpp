#include "security/sqlite_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "security/errors.h"
#include "security/fault_seam.h"

namespace sec::sql {

namespace {

Fault fault_of(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Fault::Locked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Fault::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
      return Fault::Unreadable;
    case SQLITE_CONSTRAINT:
      return Fault::Conflict;
    default:
      return Fault::Internal;
  }
}

std::string reason_of(int code, sqlite3* db) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "locked by another writer past the busy timeout";
    case SQLITE_NOTADB:
      return "not a security store (the file is not a database)";
    case SQLITE_CORRUPT:
      return "the file is damaged";
    case SQLITE_CANTOPEN:
      return "cannot be opened";
    case SQLITE_READONLY:
      return "cannot be written";
    default:
      break;
  }
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace

SQLiteConnection::SQLiteConnection(const std::string& path, std::string display, bool create,
                                   int busy_timeout_ms)
    : display_(std::move(display)) {
  fault_seam::check(display_);
  const std::string name = "security store " + display_;
  struct stat info {};
  // stat(), not lstat(): an existing store may be reached through a link its owner
  // made; only a new one is never created through one.
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) {
    throw StoreError(Fault::Unreadable, name + ": unreadable (" + errno_text(errno) + ")");
  }
  bool created = false;
  if (!exists) {
    if (!create) throw StoreError(Fault::Missing, name + ": missing (no such file)");
    std::error_code ec;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
      std::filesystem::create_directories(folder, ec);
      if (ec) {
        throw StoreError(Fault::Unreadable,
                         name + ": cannot create its folder (" + ec.message() + ")");
      }
    }
    // O_EXCL with O_NOFOLLOW: a link planted where the store is to be (a dangling one
    // included) is refused instead of followed, so the file is made where it was named
    // and nowhere else, for the owner only from its first byte.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int error = errno;
      throw StoreError(Fault::Unreadable,
                       name + ": cannot be created (" +
                           (error == EEXIST || error == ELOOP
                                ? std::string("a link or another file took its place")
                                : errno_text(error)) +
                           ")");
    }
    ::fchmod(fd, 0600);  // the mode asked for, whatever the umask left of it
    ::close(fd);
    created = true;
  } else if (S_ISDIR(info.st_mode)) {
    throw StoreError(Fault::Unreadable, name + ": unreadable (a folder)");
  } else if ((info.st_mode & S_IWOTH) != 0) {
    // Anyone could rewrite its rules and hashes: trusting it would be trusting them.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw StoreError(Fault::Unreadable,
                     name + ": refused: every user of this machine may write to it (mode " + mode +
                         "); make it its owner's alone (chmod o-w)");
  }
  // A file just made is opened without following a link either: one swapped in since
  // is refused.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE |
                    (created ? SQLITE_OPEN_NOFOLLOW : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) fail(rc, "open");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  script("PRAGMA foreign_keys = ON");
}

void SQLiteConnection::opened() {
  // Only once the file is known to be a store of ours: switching a file to WAL
  // rewrites its header, and a file that is not ours is left exactly as it was.
  query("PRAGMA journal_mode = WAL");
  script("PRAGMA synchronous = NORMAL");
}

SQLiteConnection::~SQLiteConnection() {
  sqlite3_finalize(data_version_);
  sqlite3_close_v2(db_);
}

void SQLiteConnection::fail(int code, const std::string& doing) {
  const Fault fault = fault_of(code);
  std::string message = "security store " + display_ + ": " + reason_of(code, db_);
  if (fault == Fault::Internal) message += " (" + doing + ")";
  throw StoreError(fault, message);
}

Rows SQLiteConnection::query(std::string_view statement, const Params& params) {
  fault_seam::check(display_);
  check_params(params, display_);
  ++statements_;
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v2(db_, statement.data(), static_cast<int>(statement.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc, "prepare");
  struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
  } finalize{stmt};
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    if (std::holds_alternative<int64_t>(params[i])) {
      rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(params[i]));
    } else if (std::holds_alternative<std::string>(params[i])) {
      const std::string& text = std::get<std::string>(params[i]);
      rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) fail(rc, "bind");
  }
  Rows rows;
  for (;;) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(rc, "step");
    Row row;
    const int columns = sqlite3_column_count(stmt);
    row.cells.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
        row.cells.emplace_back(std::nullopt);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.cells.emplace_back(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void SQLiteConnection::script(std::string_view statements) {
  fault_seam::check(display_);
  ++statements_;
  const std::string text(statements);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc, "script");
}

void SQLiteConnection::begin_write() { script("BEGIN IMMEDIATE"); }
void SQLiteConnection::begin_read() { script("BEGIN"); }
void SQLiteConnection::commit() { script("COMMIT"); }
void SQLiteConnection::rollback() noexcept {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Another connection's commit always rewrites the write-ahead log's index header in
// the shared memory every connection maps: it counts transactions (iChange) and
// moves the last frame or the salts. So while the header reads as it did before the
// data version was last asked, nothing was committed since, and the check costs a
// comparison of 96 bytes instead of a statement. When it differs (a commit, ours
// included, or a read torn by a writer) the data version decides. The header is read
// through SQLite's own mapping: a second descriptor of the file, once closed, would
// drop the locks SQLite holds on it.
bool SQLiteConnection::read_wal_header(WalHeader& out) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap == nullptr) {
    return false;
  }
  volatile void* region = nullptr;
  // Region 0, of the size SQLite maps it in; with "extend" off nothing is created.
  if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr)
    return false;
  // Word by word with acquiring loads: other processes write these words as we read.
  const auto* words = static_cast<const uint32_t*>(const_cast<const void*>(region));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
  return true;
}

void SQLiteConnection::seen() {
  header_known_ = read_wal_header(seen_header_);
  seen_version_ = data_version();
}

bool SQLiteConnection::committed_elsewhere(const WalHeader& now, bool readable) {
  if (data_version() != seen_version_) return true;
  // Unchanged for us (our own commit moved the header, say): remember the header
  // read before that answer, so the next check is the comparison again.
  if (readable) {
    seen_header_ = now;
    header_known_ = true;
  }
  return false;
}

bool SQLiteConnection::changed_elsewhere() {
  fault_seam::check(display_);
  WalHeader now{};
  const bool readable = read_wal_header(now);
  if (readable && header_known_ && now == seen_header_) return false;
  return committed_elsewhere(now, readable);
}

// Our own commit rewrote the header. Asked here, on the committing thread, the data
// version spares the next look (a procedure about to open its window) the statement.
void SQLiteConnection::own_commit() noexcept {
  if (seen_version_ < 0) return;  // nothing seen yet: the next look asks anyway
  try {
    WalHeader now{};
    const bool readable = read_wal_header(now);
    (void)committed_elsewhere(now, readable);
  } catch (...) {
    // A failing store says so at the next look, which then asks.
  }
}

int64_t SQLiteConnection::data_version() {
  fault_seam::check(display_);
  ++statements_;
  if (data_version_ == nullptr) {
    const int rc = sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &data_version_, nullptr);
    if (rc != SQLITE_OK) fail(rc, "prepare");
  }
  const int rc = sqlite3_step(data_version_);
  const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(data_version_, 0) : 0;
  sqlite3_reset(data_version_);
  if (rc != SQLITE_ROW) fail(rc, "data version");
  return version;
}

}  // namespace sec::sql
