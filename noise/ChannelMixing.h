#pragma once

#include <vector>

namespace velorin {

class WorkerPool;

// Mixing channels so that their correlation coefficients are exactly the
// asked value: the channels' Gram matrix G is turned into the target T by
// X' = X · L_G^-T · L_T^T (L the Cholesky factors), a linear mix, so every
// channel keeps its spectrum's shape.

using Matrix = std::vector<std::vector<double>>;

// Σ weight(i) · a[i] · b[i] for every pair of channels; weightOfIndex null
// weighs every element 1. Summed in a fixed order, whatever the threads.
Matrix gramMatrix(const std::vector<double*>& channels, long long length, double (*weightOfIndex)(long long, long long),
                  long long weightParameter, WorkerPool& pool);

// Every channel with the mean energy of G on the diagonal and
// correlation × that energy elsewhere.
Matrix targetGram(const Matrix& gram, double correlation);

// Mixes the channels in place so that their Gram matrix becomes `target`.
void mixToGram(const std::vector<double*>& channels, long long length, const Matrix& gram, const Matrix& target,
               WorkerPool& pool);

// The largest difference between the pairs' correlation coefficients and
// `correlation`.
double correlationError(const Matrix& gram, double correlation);

} // namespace velorin
