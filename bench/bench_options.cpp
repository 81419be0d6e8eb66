/*
 * Turns the command line into an Options record in one left-to-right pass over argv, then checks
 * the outcome once. Values go through parse_number or parse_list, which throw
 * std::invalid_argument just as validate does, so a caller gets either a complete, checked record
 * or an exception. Assignments take effect in the order given, which matters for --tiny.
 */
#include "bench/bench_options.hpp"

#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "bench/bench_work.hpp"

namespace x2f_bench {

namespace {

template <class T>
T parse_number(const std::string& text) {
  std::istringstream in(text);
  T value{};
  // Reading must also reach the end of the text: 10x is refused, and so is 2e9 for an integer,
  // where reading stops at the e.
  if (!(in >> value) || !in.eof()) throw std::invalid_argument("bad number: " + text);
  return value;
}

template <class T>
std::vector<T> parse_list(const std::string& text) {
  std::vector<T> out;
  std::istringstream in(text);
  std::string item;
  // An empty item between commas fails in parse_number; in a list of names it is kept and left to
  // validate. A trailing comma adds no item.
  while (std::getline(in, item, ',')) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.push_back(item);
    } else {
      out.push_back(parse_number<T>(item));
    }
  }
  if (out.empty()) throw std::invalid_argument("empty list");
  return out;
}

// Replaces values at the point where --tiny stands: --tiny --reps 5 runs 5 repetitions, --reps 5
// --tiny runs 2. Workloads, strategies and the output file keep theirs.
void make_tiny(Options& o) {
  o.sizes = {200, 2000};
  o.costs = {10.0};
  o.reps = 2;
  o.min_time = 0.0;
  o.work_ms = 2.0;
  o.owner_unit = 2;
  o.phase_reps = 2;
  o.memory_sizes = {200};
  o.memory_calls = 2;
}

void validate(const Options& o) {
  for (const std::string& w : o.workloads) {
    // Called for its exception alone; memory is let through first because it has no Workload
    // value.
    if (w != "memory") parse_workload(w);
  }
  for (int s : o.strategies) {
    if (s != 0 && s != 1 && s != 2 && s != 4) throw std::invalid_argument("strategy 0, 1, 2 or 4");
  }
  for (double c : o.costs) {
    if (!(c > 0.0)) throw std::invalid_argument("costs must be positive");
  }
  for (long long n : o.sizes) {
    // The upper bound keeps a trivial configuration's column count within the int of Config::nvec.
    if (n < 1 || n > 2000000000LL) throw std::invalid_argument("sizes must be in 1..2e9");
  }
  if (o.reps < 1 || o.owner_unit < 1 || !(o.work_ms > 0.0) || o.min_time < 0.0) {
    throw std::invalid_argument("reps, owner-unit and work-ms must be positive, min-time >= 0");
  }
  for (long long n : o.memory_sizes) {
    if (n < 1 || n > 100000000LL) throw std::invalid_argument("memory sizes must be in 1..1e8");
  }
  if (o.phase_reps < 0 || o.memory_calls < 1) {
    throw std::invalid_argument("phase-reps must be >= 0, memory-calls positive");
  }
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    std::string value;
    // The first = splits key from value, so --out=a=b writes to a=b; without one the next argument
    // is consumed, whatever it looks like.
    const auto eq = key.find('=');
    if (eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    } else if (key != "--tiny") {
      if (i + 1 >= argc) throw std::invalid_argument("missing value for " + key);
      value = argv[++i];
    }
    if (key == "--tiny") {
      make_tiny(o);
    } else if (key == "--workloads") {
      o.workloads = parse_list<std::string>(value);
    } else if (key == "--sizes") {
      o.sizes = parse_list<long long>(value);
    } else if (key == "--costs") {
      o.costs = parse_list<double>(value);
    } else if (key == "--strategies") {
      o.strategies = parse_list<int>(value);
    } else if (key == "--reps") {
      o.reps = parse_number<int>(value);
    } else if (key == "--min-time") {
      o.min_time = parse_number<double>(value);
    } else if (key == "--work-ms") {
      o.work_ms = parse_number<double>(value);
    } else if (key == "--out") {
      o.out = value;
    } else if (key == "--owner-unit") {
      o.owner_unit = parse_number<int>(value);
    } else if (key == "--phase-reps") {
      o.phase_reps = parse_number<int>(value);
    } else if (key == "--memory-sizes") {
      o.memory_sizes = parse_list<long long>(value);
    } else if (key == "--memory-calls") {
      o.memory_calls = parse_number<int>(value);
    } else {
      throw std::invalid_argument("unknown option " + key);
    }
  }
  validate(o);
  return o;
}

}  // namespace x2f_bench
