/*
 * Turns argv into checked Options in two passes. CLI11 first stores the plain options directly in
 * Options and those that need converting, as typed, in RawOptions; finish then converts the raw
 * texts, checks how options combine and takes the remaining words as the command. Help, CLI11
 * errors and FarmError all end up as a text and a status in ParsedCommandLine, so the caller
 * decides where to print and when to exit.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <sstream>

#include "error.hpp"
#include "plan_text.hpp"

namespace x2f::farm {

namespace {

constexpr const char* kDescription =
    "Run COMMAND once for every row of TABLE, on all the processes of an MPI job.\n"
    "Start it under mpiexec or srun. Every process runs tasks; a failed task is run again\n"
    "on a process that has not tried it, and uneven work is shared out as it runs.\n\n"
    "Placeholders in COMMAND:\n"
    "  {name}  the field of column 'name'      {N}  the field of column N (1 is the first)\n"
    "  {#}     the row number (1 is the first)  {@}  the attempt number\n"
    "The command runs directly, without a shell: each word is one argument, whatever the\n"
    "fields hold. A command given as one quoted string is split into words first. With\n"
    "--shell it runs as /bin/sh -c with every substituted field quoted.\n"
    "Each task also sees X2F_ROW, X2F_ATTEMPT, X2F_RANK, X2F_NPROCS and X2F_COL_<name>.";

constexpr const char* kFooter =
    "Examples:\n"
    "  mpiexec -n 8 x2f-farm -a params.csv --values energy -- ./sim --alpha {alpha} --seed {#}\n"
    "  srun x2f-farm -a runs.tsv --timeout 10m --keys --values e,t -o out.csv ./solve {1}\n"
    "  mpiexec -n 4 x2f-farm -a grid.npy --shell --values y 'echo {c1} | ./model'\n\n"
    "Exit status: 0 when every task succeeded, 1 when some failed, 2 for a bad command line\n"
    "or input (nothing was run). See docs/farm.md.";

double timeout_value(const std::string& text) {
  return parse_duration(text, "--timeout");
}

// An empty name at the start or in the middle, as in "e,,t", throws. After a trailing comma
// getline yields no further item, so "e,t," gives the same two names as "e,t". Spaces are kept as
// part of a name.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item.empty()) throw FarmError("--values: an empty name in '" + text + "'");
    items.push_back(item);
  }
  return items;
}

// The usage line says where the command goes, which CLI11 cannot tell from the options.
class UsageFormatter : public CLI::Formatter {
 public:
  // The description is printed here, below the usage line, and make_description returns nothing so
  // that the help does not show it a second time.
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "Usage: x2f-farm [OPTIONS] -a TABLE [--] COMMAND [ARG...]\n" + app->get_description() +
           "\n";
  }
  std::string make_description(const CLI::App*) const override { return {}; }
};

// Option texts that finish still has to interpret. An empty string means the option was not given,
// and the default in Options then stands.
struct RawOptions {
  std::string separator;
  std::string timeout;
  std::string grace;
  std::string values;
  bool keys = false;
};

// CLI11 keeps references to the fields bound here and fills them during parse, so both structs
// must outlive that call.
void add_options(CLI::App& app, Options& o, RawOptions& raw) {
  app.add_option("-a,--table", o.table,
                 "Tasks, one per row: CSV or TSV with a header,\n"
                 "or a 2-D NumPy .npy array (columns c1, c2...)")
      ->required()
      ->option_text("FILE");
  app.add_option("--sep", raw.separator, "Field separator (default: tab for .tsv, else comma)")
      ->option_text("CHAR");
  app.add_flag("--shell", o.shell, "Run COMMAND through /bin/sh -c, fields quoted");
  app.add_option("-o,--output", o.output, "The result table (default results.csv)")
      ->option_text("FILE");
  app.add_option("--values", raw.values,
                 "Result columns: the numbers on the last line\n"
                 "of each task's output, in this order")
      ->option_text("NAME,...");
  app.add_flag("--keys", raw.keys, "Read NAME=value pairs from the output instead");
  app.add_option("--timeout", raw.timeout,
                 "Kill a task (its process group) that runs longer\n"
                 "(seconds, or with s, m, h suffix)")
      ->option_text("DURATION");
  app.add_option("--grace", raw.grace, "From SIGTERM to SIGKILL on a timeout (default 2s)")
      ->option_text("DURATION");
  app.add_option("--wd,--workdir", o.workdir,
                 "Run each task in DIR (placeholders allowed;\n"
                 "created if missing)")
      ->option_text("DIR");
  app.add_option("--results", o.results_dir,
                 "Save each task's stdout and stderr in\n"
                 "DIR/<row>.out and DIR/<row>.err")
      ->option_text("DIR");
  app.add_option("--joblog", o.joblog, "Log every attempt to FILE, one line each")
      ->option_text("FILE");
  app.add_flag("--bar", o.bar, "Show progress on standard error");
  app.add_option("--plan", o.plan,
                 "Stages: dynamic:K, none, random, loclev,\n"
                 "strata:N, pref:K, pref-away:K (default dynamic:3)")
      ->option_text("STAGES");
  app.add_option("--journal", o.journal, "Resume from and record to a job journal")
      ->option_text("FILE");
  app.add_flag("--dry-run", o.dry_run, "Print the command of every row, run nothing");
}

void finish(Options& o, const RawOptions& raw, const std::vector<std::string>& rest) {
  // The two characters backslash and t are accepted as a spelling of tab, which is awkward to type
  // in a shell; any other text longer than one character is refused.
  if (raw.separator.size() > 1 && raw.separator != "\\t") {
    throw FarmError("--sep: one character expected, got '" + raw.separator + "'");
  }
  if (!raw.separator.empty()) o.separator = raw.separator == "\\t" ? '\t' : raw.separator[0];
  if (!raw.timeout.empty()) o.timeout = timeout_value(raw.timeout);
  if (!raw.grace.empty()) o.grace = parse_duration(raw.grace, "--grace");
  if (!raw.values.empty()) o.values = split_list(raw.values);
  // The names given to --values are the keys looked up in the output, so --keys alone would have
  // nothing to read.
  if (raw.keys && o.values.empty()) throw FarmError("--keys needs --values NAME,...");
  o.parse = raw.keys ? ParseMode::keys : ParseMode::last_line;
  o.command.assign(rest.begin(), rest.end());
  // Only a leading "--" is dropped; a later one belongs to the command and is passed on.
  if (!o.command.empty() && o.command.front() == "--") o.command.erase(o.command.begin());
  if (o.command.empty()) throw FarmError("no command given (x2f-farm -a TABLE COMMAND...)");
  if (o.plan.empty()) o.plan = kDefaultPlan;
  // The result is discarded: parsing here rejects a bad plan early, while prepare compares it with
  // the number of processes and run_tasks parses it again for use.
  parse_plan(o.plan);
}

}  // namespace

double parse_duration(const std::string& text, const std::string& option) {
  double scale = 1.0;
  std::string number = text;
  if (!number.empty() && (number.back() == 's' || number.back() == 'm' || number.back() == 'h')) {
    // "5m" becomes scale 60 and number "5", hence 300 seconds; a number without a suffix is in
    // seconds. A suffix alone leaves an empty number, which is refused below.
    scale = number.back() == 'm' ? 60.0 : number.back() == 'h' ? 3600.0 : 1.0;
    number.pop_back();
  }
  double value = 0.0;
  // Written as !(value > 0) so that a NaN is refused too, which value <= 0 would let through. The
  // upper limit applies to the number before scaling and also stops infinity.
  if (!parse_number(number, value) || !(value > 0) || value > 1e9) {
    throw FarmError(option + ": '" + text + "' is not a positive duration (30, 2.5s, 5m, 1h)");
  }
  return value * scale;
}

ParsedCommandLine parse_command_line(int argc, char** argv) {
  ParsedCommandLine p;
  CLI::App app(kDescription, "x2f-farm");
  auto formatter = std::make_shared<UsageFormatter>();
  formatter->column_width(30);
  app.formatter(formatter);
  app.footer(kFooter);
  // Parsing stops at the first word that is not one of the options above, and the rest is left in
  // remaining(), so the command's own flags are not taken for x2f-farm's.
  app.prefix_command();
  RawOptions raw;
  add_options(app, p.options, raw);
  try {
    app.parse(argc, argv);
    finish(p.options, raw, app.remaining());
  } catch (const CLI::CallForHelp&) {
    p.stop = true;
    p.text = app.help();
  } catch (const CLI::ParseError& e) {
    p.stop = true;
    p.status = 2;
    p.text = std::string("x2f-farm: ") + e.what() + "\nTry 'x2f-farm --help' for more.\n";
  } catch (const FarmError& e) {
    p.stop = true;
    p.status = 2;
    p.text = std::string("x2f-farm: ") + e.what() + "\n";
  }
  return p;
}

}  // namespace x2f::farm
