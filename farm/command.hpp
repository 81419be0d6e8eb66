// The command template: words (arguments) made of literal text and placeholders, parsed once
// against the table's column names, then expanded per task. Placeholders: {name} a column by
// name, {N} the N-th column (1-based), {#} the row number (1-based), {@} the attempt. A brace
// that does not open such a placeholder ({print $1}, {}, a lone {) is literal text.
#pragma once

#include <string>
#include <vector>

namespace x2f::farm {

struct Piece {
  enum Kind { literal, column, row, attempt };
  Kind kind = literal;
  std::string text;  // the literal, or the placeholder as written
  int index = 0;     // 0-based column, for column pieces
};

using Word = std::vector<Piece>;

struct CommandTemplate {
  std::vector<Word> words;
  bool shell = false;  // run as /bin/sh -c with every substituted value quoted
};

// What a task substitutes.
struct TaskFields {
  const std::vector<std::string>* values = nullptr;  // the row's fields
  long long row = 0;                                 // 1-based
  int attempt = 1;
};

// Splits one command string into words as a shell would split a line, quotes and backslashes
// only: '...' keeps everything, "..." keeps everything but \" and \\, no expansion of any kind.
// Throws FarmError for an unclosed quote.
std::vector<std::string> split_words(const std::string& line);

// Parses the command words against @p names; one word holding spaces is split first
// (split_words), several are taken as the shell handed them. In shell mode the words are not
// split: joined by spaces they are the script. Throws FarmError for an empty
// command or a placeholder that names no column.
CommandTemplate parse_template(const std::vector<std::string>& words,
                               const std::vector<std::string>& names, bool shell);

// The argument vector of one task: the words with their placeholders replaced, each one
// argument; in shell mode {"/bin/sh", "-c", script} with every substituted value quoted.
std::vector<std::string> expand(const CommandTemplate& t, const TaskFields& task);

// @p s in single quotes for /bin/sh, so that it stays one word and nothing in it is expanded.
std::string shell_quote(const std::string& s);

// The command line as a person would type it (for logs): the words, quoted where needed.
std::string display(const std::vector<std::string>& argv);

// The program a template runs when its first word is fixed text: that word (in shell mode the
// first word of the script when it is a plain name, and not a shell builtin); empty otherwise.
std::string fixed_program(const CommandTemplate& t);
// Checks that @p program can be run: a path that names an executable file, or a name found in
// PATH. Returns an empty string when it can, else why not.
std::string check_program(const std::string& program);

}  // namespace x2f::farm
