// Strategy 3, stratified: vectors are projected on a direction, the global range is cut into
// bands, and consecutive bands go to consecutive processes so that neighbours stay together.
// The strata record keeps the direction, the communicator and the band tables between stages.
#pragma once

#include <vector>

namespace x2f {

struct StrataRecord {
  std::vector<float> uset;
  std::vector<int> hist;
  std::vector<int> hist_all;  // root only, nstrata x nproc
  std::vector<int> nmove;     // root only, nproc x nproc
  std::vector<int> relabel;   // root only
  std::vector<int> strat_proc;
  int icomm = 0;
  int myrank = 0;
  int nproc = 0;
  int nstrata = 0;
  int mode = 0;
  float vmin = 0.0F;
  float vmax = 0.0F;
};

// The settings of a set-up: nstrat_proc at least 1 and within the table limits for nproc
// processes, mode in 0..nx. A bad one writes its record and stops the process.
void x2f_strata_check(const int& nx, const int& nstrat_proc, const int& nproc, const int& mode);
// Whether nstrat_proc strata per process on nproc processes stay within the table limits.
bool strata_bands_fit(int nstrat_proc, int nproc);
void x2f_strata_init(const int& nx, const int& nstrat_proc, const int& icomm, const int& myrank,
                     const int& nproc, const int& mode, const float* uset_in, StrataRecord& strata);
void x2f_strata_p(StrataRecord& strata, const int& nx, const int& ldxf, const double* xf,
                  const int& ntogo, const int& nvec, int* pmap, int* nrecv_from, int* nsend_to);

}  // namespace x2f
