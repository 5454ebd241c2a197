/*
 * Measures how channels overlap as a matrix of their summed products, and mixes them linearly
 * until that matrix equals a chosen one. gramMatrix gives the present matrix, targetGram derives
 * the wanted one from it, and mixToGram takes both and overwrites the samples. The matrix handed
 * to mixToGram must describe the channels as they are then, because the mix undoes exactly the
 * correlation it records.
 */
#include "noise/ChannelMixing.h"

#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

// Sums are cut into this many pieces, whatever the number of threads, so
// that they come out the same on every machine.
constexpr int sumPieces = 64;

Matrix zeroMatrix(std::size_t n) { return Matrix(n, std::vector<double>(n, 0.0)); }

// Cholesky factor of a positive semi-definite matrix: a column whose pivot
// has vanished (identical or opposite channels) is left zero.
Matrix choleskyFactor(const Matrix& a)
{
    const std::size_t n = a.size();
    Matrix l = zeroMatrix(n);
    const double tiny = 1e-12 * a[0][0];
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j][j];
        for (std::size_t k = 0; k < j; ++k)
            d -= l[j][k] * l[j][k];
        // Two fully correlated channels of energy 4 make a first column of 2, 2 and a second pivot
        // of 4 - 2·2 = 0, so that column is skipped instead of divided by zero.
        if (d <= tiny)
            continue;
        l[j][j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = a[i][j];
            for (std::size_t k = 0; k < j; ++k)
                v -= l[i][k] * l[j][k];
            l[i][j] = v / l[j][j];
        }
    }
    return l;
}

// Forward substitution, a column at a time. It divides by each diagonal entry, so none may be
// zero; the target's factor is never inverted and may have zero columns.
Matrix lowerInverse(const Matrix& l)
{
    const std::size_t n = l.size();
    Matrix inv = zeroMatrix(n);
    for (std::size_t j = 0; j < n; ++j) {
        inv[j][j] = 1.0 / l[j][j];
        for (std::size_t i = j + 1; i < n; ++i) {
            double v = 0.0;
            for (std::size_t k = j; k < i; ++k)
                v -= l[i][k] * inv[k][j];
            inv[i][j] = v / l[i][i];
        }
    }
    return inv;
}

// M = L_G^-T · L_T^T, so that channel j of the mix is Σ_i x_i · M[i][j].
Matrix mixingMatrix(const Matrix& gram, const Matrix& target)
{
    const Matrix gInverse = lowerInverse(choleskyFactor(gram));
    const Matrix t = choleskyFactor(target);
    const std::size_t n = gram.size();
    Matrix m = zeroMatrix(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k)
                m[i][j] += gInverse[k][i] * t[j][k];
    return m;
}

// Multiplying before dividing makes neighbouring pieces meet and the last one end at length: 100
// elements give the bounds 0, 1, 3, 4 and on to 100.
long long pieceBound(long long length, int piece) { return length * piece / sumPieces; }

} // namespace

Matrix gramMatrix(const std::vector<double*>& channels, long long length, double (*weightOfIndex)(long long, long long),
                  long long weightParameter, WorkerPool& pool)
{
    const std::size_t n = channels.size();
    std::vector<Matrix> partial(sumPieces, zeroMatrix(n));
    pool.forEach(sumPieces, [&](int piece) {
        // A matrix for each piece lets the threads add without a lock.
        Matrix& g = partial[static_cast<std::size_t>(piece)];
        for (long long e = pieceBound(length, piece); e < pieceBound(length, piece + 1); ++e) {
            const double w = weightOfIndex ? weightOfIndex(e, weightParameter) : 1.0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j <= i; ++j)
                    g[i][j] += w * channels[i][e] * channels[j][e];
        }
    });
    Matrix gram = zeroMatrix(n);
    for (const Matrix& g : partial)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                gram[i][j] += g[i][j];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            gram[i][j] = gram[j][i];
    return gram;
}

Matrix targetGram(const Matrix& gram, double correlation)
{
    const std::size_t n = gram.size();
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        energy += gram[i][i];
    // The mean keeps the channels' total energy: energies 4 and 2 with correlation 0.5 give 3 on
    // the diagonal and 1.5 off it.
    energy /= static_cast<double>(n);
    Matrix t = zeroMatrix(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            t[i][j] = i == j ? energy : correlation * energy;
    return t;
}

void mixToGram(const std::vector<double*>& channels, long long length, const Matrix& gram, const Matrix& target,
               WorkerPool& pool)
{
    const Matrix m = mixingMatrix(gram, target);
    const std::size_t n = channels.size();
    pool.forRanges(static_cast<int>(std::min<long long>(length, 1 << 30)), [&](int first, int end) {
        std::vector<double> mixed(n);
        for (long long e = first; e < end; ++e) {
            for (std::size_t j = 0; j < n; ++j) {
                double v = 0.0;
                // Both factors are triangular, so m[i][j] is zero for i > j: the first channel is
                // only rescaled, and later ones draw on themselves and those before them.
                for (std::size_t i = 0; i <= j; ++i)
                    v += channels[i][e] * m[i][j];
                mixed[j] = v;
            }
            // Written back only after all the sums, since later channels still need the earlier
            // ones' unmixed values.
            for (std::size_t j = 0; j < n; ++j)
                channels[j][e] = mixed[j];
        }
    });
}

double correlationError(const Matrix& gram, double correlation)
{
    // Stays 0 for a single channel, which has no pairs.
    double worst = 0.0;
    for (std::size_t i = 0; i < gram.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            worst = std::max(worst, std::abs(gram[i][j] / std::sqrt(gram[i][i] * gram[j][j]) - correlation));
    return worst;
}

} // namespace velorin
