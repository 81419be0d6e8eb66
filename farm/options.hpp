// The command line of x2f-farm.
#pragma once

#include <string>
#include <vector>

#include "parse.hpp"

namespace x2f::farm {

struct Options {
  std::string table;
  char separator = '\0';  // '\0': by the table's extension
  std::vector<std::string> command;
  bool shell = false;
  std::string output = "results.csv";
  std::vector<std::string> values;  // result columns read from each task's output
  ParseMode parse = ParseMode::last_line;
  double timeout = 0.0;
  double grace = 2.0;
  std::string workdir;      // template of a working folder per task
  std::string results_dir;  // per-task standard output and error files
  std::string joblog;
  bool bar = false;
  std::string plan;
  std::string journal;
  bool dry_run = false;
};

// What parsing the command line came to: run with the options, or stop with a text to print
// (the help, or an error) and an exit status.
struct ParsedCommandLine {
  Options options;
  bool stop = false;
  int status = 0;
  std::string text;  // for standard output when status is 0, else for standard error
};

ParsedCommandLine parse_command_line(int argc, char** argv);

// Seconds from "30", "2.5", "90s", "5m" or "1h"; throws FarmError.
double parse_duration(const std::string& text, const std::string& option);

}  // namespace x2f::farm
