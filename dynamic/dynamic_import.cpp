/*
 * Moves a host's request through its shared-memory areas by changing single words atomically. An
 * area's state word goes from 0 to n in `reserve`, to -n in `place`, and back to 0 when the last
 * evaluation ends or `give_back` cancels. In between, the queue word hands out slots: `take` swaps
 * its head forward and `evaluate` works on the claimed slots without further locking. The done
 * count then tells which process finishes the area and must read it out and free it.
 */
#include "dynamic/dynamic_import.hpp"

namespace x2f::dynamic_detail {

// Areas are numbered across the whole host, so the number is split into a member and an index
// there, and the offset comes from that member's own layout.
std::int64_t HostImports::word(int area, Layout::AreaWord at) const {
  const int m = member_of(area);
  return host_.window().load(m, host_.layout_of(m).area_at(index_of(area), at));
}

void HostImports::set(int area, Layout::AreaWord at, std::int64_t v) const {
  const int m = member_of(area);
  host_.window().store(m, host_.layout_of(m).area_at(index_of(area), at), v);
}

// The search starts at this process's own areas and wraps around. With 3 members of 2 areas each,
// member 1 tries 2, 3, 4, 5, 0, 1. `n` must not be 0, which would leave the area looking free.
int HostImports::reserve(std::int64_t n) const {
  const int own = host_.self() * Layout::kAreas;
  for (int k = 0; k < areas(); ++k) {
    const int area = (own + k) % areas();
    const int m = member_of(area);
    const MPI_Aint at = host_.layout_of(m).area_at(index_of(area), Layout::kState);
    if (host_.window().swap_if(m, at, 0, n) == 0) return area;
  }
  return -1;
}

bool HostImports::place(int area, std::int64_t n, const Import& chunk) const {
  const int m = member_of(area);
  const int a = index_of(area);
  const Layout& lay = host_.layout_of(m);
  // Of the processes holding this answer, one finds n and goes on to write the fields; the rest
  // find another value and leave the area untouched.
  if (host_.window().swap_if(m, lay.area_at(a, Layout::kState), n, -n) != n) return false;
  set(area, Layout::kAnswerer, chunk.answerer);
  set(area, Layout::kOwner, chunk.owner);
  set(area, Layout::kMember, chunk.member);
  set(area, Layout::kFirst, chunk.first);
  set(area, Layout::kCostNs, static_cast<std::int64_t>(chunk.cost.seconds * 1e9));
  set(area, Layout::kCostCount, chunk.cost.evaluated);
  set(area, Layout::kDone, 0);
  set(area, Layout::kSpent, 0);
  const auto count = static_cast<std::size_t>(chunk.count);
  host_.window().put(m, lay.area_ids_at(a), chunk.ids.data(), count * sizeof(int));
  host_.window().put(m, lay.area_column_at(a, 0), chunk.columns.data(), count * w_.column_bytes());
  set(area, Layout::kQueue, pack(0, chunk.count));  // last: the area opens for claims
  return true;
}

bool HostImports::give_back(int area, std::int64_t n) const {
  const int m = member_of(area);
  const MPI_Aint at = host_.layout_of(m).area_at(index_of(area), Layout::kState);
  // Once the chunk is placed the state is -n, so this swap fails and cannot free an area in use.
  return host_.window().swap_if(m, at, n, 0) == n;
}

long long HostImports::waiting() const {
  long long n = 0;
  // The words are read one after another while others claim, so the sum is an estimate.
  for (int area = 0; area < areas(); ++area)
    n += dynamic_detail::waiting(word(area, Layout::kQueue));
  return n;
}

bool HostImports::take(const std::function<void(int, QueueCost)>& claimed,
                       const std::function<void()>& between,
                       const std::function<void(int, std::vector<double>)>& complete) const {
  for (;;) {
    int best = -1;
    std::int64_t seen = 0;
    for (int area = 0; area < areas(); ++area) {
      const std::int64_t q = word(area, Layout::kQueue);
      // With no candidate yet the bar is 0, so empty areas are passed over; on a tie the lower
      // number stays.
      if (dynamic_detail::waiting(q) > (best < 0 ? 0 : dynamic_detail::waiting(seen))) {
        best = area;
        seen = q;
      }
    }
    if (best < 0) return false;
    const QueueCost cost{1e-9 * static_cast<double>(word(best, Layout::kCostNs)),
                         word(best, Layout::kCostCount)};
    const int count = chunk_of(w_, dynamic_detail::waiting(seen), w_.nproc, cost);
    const int m = member_of(best);
    const MPI_Aint at = host_.layout_of(m).area_at(index_of(best), Layout::kQueue);
    // Claims come off the front and leave the tail alone. From head 0 and tail 10, a count of 3
    // writes (3, 10) and gives this process slots 0 to 2.
    const std::int64_t claim = pack(head_of(seen) + count, tail_of(seen));
    // After a lost swap `seen` is stale, so all areas are scanned again; `claimed` has not run
    // yet.
    if (host_.window().swap_if(m, at, seen, claim) != seen) continue;  // another claimed first
    claimed(count, cost);
    evaluate(best, head_of(seen), count, between, complete);
    return true;
  }
}

// Slots first .. first + count - 1 of `area` evaluated here, the results put back; the whole
// area's results go to the answering process when these were the last.
void HostImports::evaluate(int area, int first, int count, const std::function<void()>& between,
                           const std::function<void(int, std::vector<double>)>& complete) const {
  const int m = member_of(area);
  const int a = index_of(area);
  const Layout& lay = host_.layout_of(m);
  const auto n = static_cast<std::size_t>(count);
  std::vector<double> chunk(n * static_cast<std::size_t>(w_.st.ldxf));
  std::vector<int> ids(n);
  std::vector<int> outcome(n);
  // Ids take 4 bytes each, so slot 5 starts 20 bytes in.
  host_.window().get(m, lay.area_ids_at(a) + MPI_Aint{4} * first, ids.data(), n * sizeof(int));
  host_.window().get(m, lay.area_column_at(a, first), chunk.data(), n * w_.column_bytes());
  const auto owner = static_cast<int>(word(area, Layout::kOwner));
  // Exception messages name the owner's slot, not the area's: a chunk from slot 40, claimed at 3,
  // starts at 43.
  const auto at_owner = static_cast<int>(word(area, Layout::kFirst)) + first;
  const double seconds = evaluate_taken(w_, owner, at_owner, chunk, ids, outcome, 1, count, [] {});
  host_.window().put(m, lay.area_column_at(a, first), chunk.data(), n * w_.column_bytes());
  host_.window().put(m, lay.area_outcome_at(a) + MPI_Aint{4} * first, outcome.data(),
                     n * sizeof(int));
  host_.window().add(m, lay.area_at(a, Layout::kSpent), static_cast<std::int64_t>(seconds * 1e9));
  // `add` returns the value before it, hence the `+ count`. With a tail of 10 and 7 done, a claim
  // of 3 reaches 10 and finishes the area. Columns, outcomes and time go in before this, because
  // the finisher reads them all.
  const std::int64_t done = host_.window().add(m, lay.area_at(a, Layout::kDone), count) + count;
  if (done == tail_of(word(area, Layout::kQueue))) {
    // The results are copied out before the queue word is cleared, since `results` takes its count
    // from the tail.
    complete(static_cast<int>(word(area, Layout::kAnswerer)), results(area));
    set(area, Layout::kQueue, 0);
    set(area, Layout::kState, 0);  // last: the area is free for the host's next request
  }
  between();
}

// The whole area's results as the answering process takes them: the owner's member and first
// slot there, the count, the seconds they took; the outcome words; the columns.
std::vector<double> HostImports::results(int area) const {
  const int m = member_of(area);
  const int a = index_of(area);
  const Layout& lay = host_.layout_of(m);
  const int count = tail_of(word(area, Layout::kQueue));
  const auto n = static_cast<std::size_t>(count);
  // For 3 slots and `ldxf` 5 this is 4 + 3 * 6 = 22 doubles: outcomes at 4 to 6, columns from 7.
  std::vector<double> out(kResultHead + n * (1 + static_cast<std::size_t>(w_.st.ldxf)));
  out[0] = static_cast<double>(word(area, Layout::kMember));
  out[1] = static_cast<double>(word(area, Layout::kFirst));
  out[2] = count;
  out[3] = 1e-9 * static_cast<double>(word(area, Layout::kSpent));
  std::vector<int> outcome(n);
  host_.window().get(m, lay.area_outcome_at(a), outcome.data(), n * sizeof(int));
  std::copy(outcome.begin(), outcome.end(), out.begin() + kResultHead);
  host_.window().get(m, lay.area_column_at(a, 0), &out[kResultHead + n], n * w_.column_bytes());
  return out;
}

}  // namespace x2f::dynamic_detail
