// Linked with -Wl,--wrap of x2f_pref_p: the strategy runs as usual, then the last entry of its
// process map is put out of range, as a faulty strategy would leave it, so that the check of
// x2f_mpi behind it has something to find. The names are the mangled name of
// x2f::x2f_pref_p with the linker's prefixes.
#include "evaluator/strategies/pref.hpp"

extern "C" {

void __real__ZN3x2f10x2f_pref_pERKiS1_S1_S1_RKNS_10PrefRecordEPiS1_S5_S5_(
    const int& nproc, const int& myrank, const int& icomm, const int& iattempt,
    const x2f::PrefRecord& pref, int* pmap, const int& nvec, int* nrecv_from, int* nsend_to);

void __wrap__ZN3x2f10x2f_pref_pERKiS1_S1_S1_RKNS_10PrefRecordEPiS1_S5_S5_(
    const int& nproc, const int& myrank, const int& icomm, const int& iattempt,
    const x2f::PrefRecord& pref, int* pmap, const int& nvec, int* nrecv_from, int* nsend_to) {
  __real__ZN3x2f10x2f_pref_pERKiS1_S1_S1_RKNS_10PrefRecordEPiS1_S5_S5_(
      nproc, myrank, icomm, iattempt, pref, pmap, nvec, nrecv_from, nsend_to);
  if (nvec > 0) pmap[nvec - 1] = nproc + 1;
}

}  // extern "C"
