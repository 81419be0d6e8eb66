/*
 * Turns a command template into the argument vector of one task. Parsing binds each placeholder to
 * a column index, so a bad name is refused before any expansion, and expansion then only looks
 * values up and joins text. Words are split before values go in, which keeps a value with spaces
 * inside one argument; in shell mode quoting does the same job. The last two functions work on the
 * program name alone, which can be checked without a task.
 */
#include "command.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "error.hpp"

namespace x2f::farm {

namespace {

// The cast matters because isalnum is undefined for a negative char, which a UTF-8 byte can be.
bool placeholder_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
         c == '#' || c == '@';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names are tried before positions: with columns "2" and "b", {2} is index 0, the column called 2,
// and not the second one.
Piece resolve(std::string_view key, const std::vector<std::string>& names) {
  const std::string text = "{" + std::string(key) + "}";
  if (key == "#") return {Piece::row, text, 0};
  if (key == "@") return {Piece::attempt, text, 0};
  const auto named = std::find(names.begin(), names.end(), key);
  if (named != names.end()) {
    return {Piece::column, text, static_cast<int>(named - names.begin())};
  }
  // At most eight digits keep std::stoi within int; a longer number ends in the unknown-column
  // error below.
  if (all_digits(key) && key.size() < 9) {
    const int n = std::stoi(std::string(key));
    if (n >= 1 && static_cast<std::size_t>(n) <= names.size()) return {Piece::column, text, n - 1};
    throw FarmError("placeholder " + text + ": the table has " + std::to_string(names.size()) +
                    " columns");
  }
  std::string known;
  for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
  throw FarmError("placeholder " + text + " names no column of the table (columns: " + known + ")");
}

// Neighbouring literal characters gather into one piece, so "a{x}b" gives literal, column,
// literal. fixed_program relies on this when it reads only the first piece.
Word parse_word(const std::string& w, const std::vector<std::string>& names) {
  Word word;
  std::string lit;
  std::size_t at = 0;
  while (at < w.size()) {
    std::size_t end = at + 1;
    if (w[at] == '{') {
      while (end < w.size() && placeholder_char(w[end])) ++end;
    }
    // When this fails, only the brace itself becomes literal and scanning resumes right after it,
    // so "{{x}" is a literal "{" followed by placeholder x.
    if (w[at] == '{' && end < w.size() && w[end] == '}' && end > at + 1) {
      if (!lit.empty()) word.push_back({Piece::literal, lit, 0});
      lit.clear();
      word.push_back(resolve(std::string_view(w).substr(at + 1, end - at - 1), names));
      at = end + 1;
      continue;
    }
    lit += w[at++];
  }
  // An empty word still gets one empty literal, so the argument survives and a word has at least
  // one piece.
  if (!lit.empty() || word.empty()) word.push_back({Piece::literal, lit, 0});
  return word;
}

// Literal text is never quoted, which leaves shell syntax in the template working. The row must
// have a field for every column index bound at parsing.
std::string substitute(const Piece& p, const TaskFields& task, bool quote) {
  std::string v;
  switch (p.kind) {
    case Piece::literal:
      return p.text;
    case Piece::column:
      v = (*task.values)[static_cast<std::size_t>(p.index)];
      break;
    case Piece::row:
      v = std::to_string(task.row);
      break;
    case Piece::attempt:
      v = std::to_string(task.attempt);
      break;
  }
  return quote ? shell_quote(v) : v;
}

bool plain_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           c == '/' || c == '+';
  });
}

// Shell keywords such as "if" and "while" are listed too: the shell handles them itself, so no
// file in PATH need exist.
bool shell_builtin(const std::string& s) {
  static const std::array<std::string_view, 28> builtins = {
      ".",      ":",    "[",     "alias",  "break", "case",   "cd",   "command", "continue", "echo",
      "eval",   "exec", "exit",  "export", "false", "for",    "if",   "printf",  "pwd",      "read",
      "return", "set",  "shift", "test",   "true",  "ulimit", "wait", "while"};
  return std::find(builtins.begin(), builtins.end(), s) != builtins.end();
}

// Appends the quoted part that opens at @p open to @p w; returns the index of its closing quote.
std::size_t quoted_part(const std::string& line, std::size_t open, std::string& w) {
  const char q = line[open];
  for (std::size_t k = open + 1; k < line.size(); ++k) {
    if (line[k] == q) return k;
    // Before any other character the backslash is kept, so "\n" in double quotes stays two
    // characters.
    if (q == '"' && line[k] == '\\' && k + 1 < line.size() &&
        (line[k + 1] == '"' || line[k + 1] == '\\')) {
      ++k;
    }
    w += line[k];
  }
  throw FarmError("command: unclosed " + std::string(1, q));
}

}  // namespace

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  // Tells an empty quoted word from no word at all: a '' b gives three words.
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    // A backslash that ends the line has nothing to escape and is kept as a character.
    if (c == '\\' && i + 1 < line.size()) {
      w += line[++i];
    } else if (c == '\'' || c == '"') {
      i = quoted_part(line, i, w);
    } else {
      w += c;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

CommandTemplate parse_template(const std::vector<std::string>& words,
                               const std::vector<std::string>& names, bool shell) {
  // The shell splits its own script; the farm splits a one-string command itself.
  const std::vector<std::string> split =
      words.size() == 1 && !shell ? split_words(words[0]) : words;
  if (split.empty()) throw FarmError("no command given");
  CommandTemplate t;
  t.shell = shell;
  for (const std::string& w : split) t.words.push_back(parse_word(w, names));
  return t;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> expand(const CommandTemplate& t, const TaskFields& task) {
  std::vector<std::string> argv;
  for (const Word& w : t.words) {
    std::string arg;
    for (const Piece& p : w) arg += substitute(p, task, t.shell);
    argv.push_back(std::move(arg));
  }
  if (!t.shell) return argv;
  std::string script;
  for (const std::string& a : argv) script += (script.empty() ? "" : " ") + a;
  return {"/bin/sh", "-c", script};
}

std::string display(const std::vector<std::string>& argv) {
  // An empty argument fails this test and is shown as '', so it stays visible in the line.
  const auto safe = [](const std::string& a) {
    return !a.empty() && std::all_of(a.begin(), a.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
             std::string_view("_-.,/+=:@%^").find(c) != std::string_view::npos;
    });
  };
  std::string line;
  for (const std::string& a : argv)
    line += (line.empty() ? "" : " ") + (safe(a) ? a : shell_quote(a));
  return line;
}

// Needs a template from parse_template, which guarantees a first word with a first piece.
std::string fixed_program(const CommandTemplate& t) {
  const Word& first = t.words.front();
  if (first[0].kind != Piece::literal) return {};
  if (!t.shell) return first.size() == 1 ? first[0].text : std::string();
  // The script's first word counts only when it ends before any placeholder.
  const std::string& text = first[0].text;
  const std::size_t end = text.find_first_of(" \t\n;&|<>");
  // In "run{id}" the name runs on into the placeholder and is unknown; in "run {id}" the space
  // ends it at "run".
  if (end == std::string::npos && first.size() > 1) return {};
  const std::string name = text.substr(0, end);
  // An assignment such as X=1, a quoted word or a variable is not a plain name, so no program is
  // reported for it.
  if (!plain_name(name) || shell_builtin(name)) return {};
  return name;
}

std::string check_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return {};
    return program + ": " + (access(program.c_str(), F_OK) == 0 ? "not executable" : "not found");
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return {};
    // Tested after the lookup so that the last entry, which has no colon behind it, is searched
    // too.
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return program + ": command not found";
}

}  // namespace x2f::farm
