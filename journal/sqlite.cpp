/*
 * Wraps SQLite so that a failing open, exec, prepare, bind or step throws a JournalError. A
 * Database makes Statements, which keep a pointer to it for their errors, so it must outlive them
 * and stay at its address. A statement is bound with parameters counted from 1, stepped, read with
 * columns counted from 0, and reset before its next use.
 */
#include "journal/sqlite.hpp"

#include <utility>

namespace x2f::journal {

Database::Database(const std::string& path, const std::string& uri, int flags) : path_(path) {
  const int rc = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which owns the message: copy the text first, then
    // close here, since no destructor runs when a constructor throws.
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    throw JournalError("journal " + path + ": cannot open: " + why);
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  sqlite3_close_v2(db_);
}

void Database::fail(const std::string& what) const {
  throw JournalError("journal " + path_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

void Database::exec(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

Statement Database::prepare(const std::string& sql) {
  return {*this, sql};
}

Statement::Statement(Database& db, const std::string& sql) : db_(&db) {
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) db.fail(sql);
}

Statement::~Statement() {
  sqlite3_finalize(st_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), st_(std::exchange(other.st_, nullptr)) {}

void Statement::bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) db_->fail("bind");
}
void Statement::bind(int i, double v) {
  if (sqlite3_bind_double(st_, i, v) != SQLITE_OK) db_->fail("bind");
}
void Statement::bind(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go right after the
  // call.
  if (sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    db_->fail("bind");
}
void Statement::bind(int i, std::span<const unsigned char> v) {
  if (sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    db_->fail("bind");
}

bool Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->fail("step");
}

void Statement::reset() {
  sqlite3_reset(st_);
  // sqlite3_reset keeps the bound values; clearing them makes a parameter that is not bound next
  // time NULL.
  sqlite3_clear_bindings(st_);
}

std::int64_t Statement::integer(int i) const {
  return sqlite3_column_int64(st_, i);
}
double Statement::real(int i) const {
  return sqlite3_column_double(st_, i);
}
std::string Statement::text(int i) const {
  const auto* p = sqlite3_column_text(st_, i);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st_, i)))
                      : std::string();
}
std::span<const unsigned char> Statement::blob(int i) const {
  // The span points into SQLite's memory and holds only until the next step, reset or destruction
  // of the statement. NULL and empty blobs both give an empty span.
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st_, i));
  return {p, p != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(st_, i)) : 0};
}

}  // namespace x2f::journal
