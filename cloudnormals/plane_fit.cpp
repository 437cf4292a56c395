/*
 * Fits a plane to a set of points by finding the direction in which they spread least.
 * fitPlaneNormal sums the products of the offsets from the centroid into a symmetric 3x3 matrix,
 * and diagonalise turns that matrix into eigenvalues and eigenvectors in place. The eigenvector of
 * the smallest eigenvalue becomes the normal, unless the eigenvalues show that no single plane
 * stands out. Nothing is kept between calls.
 */
#include "cloudnormals/plane_fit.h"

#include <cmath>
#include <utility>

namespace {

using Matrix3 = double[3][3];

// Diagonalises the symmetric matrix a by cyclic Jacobi rotations: afterwards a's diagonal holds
// the eigenvalues and the columns of v the matching unit eigenvectors. Eight sweeps bring a 3x3
// matrix's off-diagonal part down to rounding.
void diagonalise(Matrix3& a, Matrix3& v) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            v[i][j] = i == j ? 1.0 : 0.0;
        }
    }
    // One rotation clears one off-diagonal pair but can refill a pair cleared earlier, so the
    // three pairs are visited repeatedly.
    constexpr int Sweeps = 8;
    for (int sweep = 0; sweep < Sweeps; ++sweep) {
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                // A pair that is already zero needs no rotation, and skipping it also avoids
                // dividing by zero in theta.
                if (a[p][q] == 0.0) {
                    continue;
                }
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // This is the smaller root for the tangent, so the angle stays within 45 degrees.
                // With a[p][p] = a[q][q] = 2 and a[p][q] = 1, theta is 0, t is 1, c and s are both
                // about 0.707, and the diagonal becomes 1 and 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p];
                    const double akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The columns were combined above and the rows follow with the same c and s. Both
                // halves are needed to keep the matrix symmetric and its eigenvalues unchanged; v
                // takes only the column half, since it accumulates the rotations.
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k];
                    const double aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p];
                    const double vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
}

} // namespace

bool fitPlaneNormal(const Vec3f* points, std::size_t count, Vec3f& normal) {
    if (count < 3) {
        return false;
    }
    double centroid[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            centroid[axis] += points[i][axis];
        }
    }
    for (double& c : centroid) {
        c /= static_cast<double>(count);
    }
    // The sums are not divided by count: that would scale all eigenvalues alike and change neither
    // their order nor the ratio tested below. For (0,0,0), (1,0,0) and (0,1,0) the eigenvalues are
    // 0, 1/3 and 1, and the normal lies along z.
    Matrix3 covariance = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    for (std::size_t i = 0; i < count; ++i) {
        const double d[3] = {points[i].x - centroid[0], points[i].y - centroid[1],
                             points[i].z - centroid[2]};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                covariance[r][c] += d[r] * d[c];
            }
        }
    }
    Matrix3 vectors;
    diagonalise(covariance, vectors);
    // Only the indices are sorted, because each eigenvalue must stay matched to its column in
    // vectors.
    int order[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (covariance[order[j]][order[j]] < covariance[order[i]][order[i]]) {
                std::swap(order[i], order[j]);
            }
        }
    }
    const double smallest = covariance[order[0]][order[0]];
    const double middle = covariance[order[1]][order[1]];
    const double largest = covariance[order[2]][order[2]];
    // No plane: the points coincide, or lie on a line, so the normal could turn freely about it.
    constexpr double FlatShare = 1e-12;
    // The negated comparison also refuses a NaN. Points at x = 0, 1 and 2 on the x axis give
    // eigenvalues 0, 0 and 2, so middle - smallest is 0 and the fit is refused. The limit scales
    // with largest, so it does not depend on the units of the cloud.
    if (!(largest > 0.0) || middle - smallest <= FlatShare * largest) {
        return false;
    }
    const int column = order[0];
    const double length = std::sqrt(vectors[0][column] * vectors[0][column] +
                                    vectors[1][column] * vectors[1][column] +
                                    vectors[2][column] * vectors[2][column]);
    normal = {static_cast<float>(vectors[0][column] / length),
              static_cast<float>(vectors[1][column] / length),
              static_cast<float>(vectors[2][column] / length)};
    return true;
}
