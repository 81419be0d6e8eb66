// Strategy 4, preferred-processor attempts: the still-to-do vectors of a process are grouped in
// buckets of vectors that share a list of processes that may not take them (those that tried
// them, and the owner itself with nolocal = 1). Every attempt places the buckets on processes
// outside their lists under a capacity; after it, failed vectors form new buckets with one more
// process in their lists. The PREF record keeps the buckets for the whole phase.
#pragma once

#include <vector>

namespace x2f {

struct PrefRecord {
  int nbucket = 0;
  std::vector<int> bucket_size;
  std::vector<int> tried;  // tried_rows x tried_cols, column-major
  int tried_rows = 0;
  int tried_cols = 0;
  std::vector<int> ibucket;
};

void x2f_pref_check(const int& nstage, const int& ncol_i, const int* iplan, const int& istage,
                    const int& nproc);
void x2f_pref_init(PrefRecord& pref, const int& myrank, const int& nvec, const int& nolocal);
void x2f_pref_p(const int& nproc, const int& myrank, const int& icomm, const int& iattempt,
                const PrefRecord& pref, int* pmap, const int& nvec, int* nrecv_from,
                int* nsend_to);
void x2f_pref_pass(const int& nproc, const int& nvec, const int& nbucket, const int& nbtot,
                   const int& iattempt, const int& myrank, int* grem, int* cap,
                   const int* gtried, const int* gowner, const int* bstart, int* pmap,
                   int* nsend_to, int* nrecv_from, int& nremain);
void x2f_pref_update(PrefRecord& pref, const int& iattempt, const int& nproc,
                     const int* nsend_to, const int& myrank);
void x2f_pref_regroup(const int& n, const int& nproc, const int* nsend_to, const PrefRecord& pref,
                      int* newb, int& nbnew, const int& myrank);
void x2f_pref_history(const int& nproc, const int& n, const int& iattempt, const int& nbnew,
                      const int* nsend_to, const int* newb, const PrefRecord& pref, int* newsize,
                      int* newtried, const int& myrank);

}  // namespace x2f
