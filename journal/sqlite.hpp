// A thin owner of an SQLite connection and its prepared statements: every failure becomes a
// JournalError naming the file and SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace x2f::journal {

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

class Database {
 public:
  // Opens @p uri (a file: URI) with the SQLITE_OPEN_* @p flags.
  Database(const std::string& path, const std::string& uri, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql);
  Statement prepare(const std::string& sql);
  const std::string& path() const { return path_; }
  [[noreturn]] void fail(const std::string& what) const;
  sqlite3* handle() const { return db_; }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  void bind(int i, std::int64_t v);
  void bind(int i, double v);
  void bind(int i, const std::string& v);
  void bind(int i, std::span<const unsigned char> v);
  // One step: true while a row is there; false once done.
  bool step();
  void reset();
  std::int64_t integer(int i) const;
  double real(int i) const;
  std::string text(int i) const;
  std::span<const unsigned char> blob(int i) const;

 private:
  Database* db_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace x2f::journal
