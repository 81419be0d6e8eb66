#include "journal.hpp"

#include "error.hpp"

namespace x2f::farm {

std::unique_ptr<JournalHooks> open_journal(const std::string& path) {
  throw FarmError("--journal " + path +
                  ": resuming needs the job journal, which this build does not have yet");
}

}  // namespace x2f::farm
