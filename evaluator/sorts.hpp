// In-place regrouping of the columns of a list by bucket, and its undoing.
#pragma once

namespace x2f {

// Groups the columns by bucket (bucket k in the k-th region, out-of-range buckets last), moving
// rows 1..nrow of each column and its iorig tag; iperm(j) = old position of the column now at j.
void bucket_sort(const int& nlist, const int& ldx, const int& nrow, double* xlist,
                 const int* kbucket, const int& nbuckets, const int* bucket_totals, int* iorig,
                 int* iperm);
// bucket_sort without the origin tags.
void marble_sort(const int& nlist, const int& ldx, const int& nrow, double* xlist,
                 const int* kbucket, const int& nbuckets, const int* bucket_totals, int* iperm);
// a[k] = first + k for k = 0..n-1, as the tags and permutations start.
void count_up(int* a, int n, int first);
// Whether a[k] = first + k for k = 0..n-1: columns that no sort moved.
bool counts_up(const int* a, int n, int first);
// Puts column j with iorig(j) = i back at position i (rows 1..nrow); iorig is not changed, iwork
// is scratch (untouched when every tag already names its own position).
void restore_order(const int& n, const int& ldx, const int& nrow, double* xlist, const int* iorig,
                   int* iwork);

}  // namespace x2f
