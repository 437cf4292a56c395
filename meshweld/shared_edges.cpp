#include "meshweld/shared_edges.h"

#include "meshweld/edge_report.h"
#include "meshweld/joined_sets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using Edge = std::pair<int32_t, int32_t>; // lower vertex first

Edge edgeOf(int32_t a, int32_t b) {
    return {std::min(a, b), std::max(a, b)};
}

// The edges of more than two triangles, ascending (found on the threads, by ranges of their
// lower vertices, and then put in the ranges' order).
std::vector<Edge> sharedEdgesOf(const std::vector<Triangle>& triangles, int64_t vertexCount,
                                WorkThreads* threads) {
    std::vector<std::pair<int64_t, std::vector<Edge>>> byRange;
    std::mutex adding;
    forEachEdgeRange(triangles, vertexCount, threads, [&](int64_t first, auto&& edges) {
        std::vector<Edge> found;
        edges([&](int32_t lower, int32_t higher, int64_t uses) {
            if (uses > 2) {
                found.emplace_back(lower, higher);
            }
        });
        if (!found.empty()) {
            const std::lock_guard<std::mutex> lock(adding);
            byRange.emplace_back(first, std::move(found));
        }
    });
    std::sort(byRange.begin(), byRange.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Edge> shared;
    for (const auto& [first, found] : byRange) {
        shared.insert(shared.end(), found.begin(), found.end());
    }
    return shared;
}

using Point = std::array<double, 3>;

Point positionOf(const VertexBits& bits) {
    Point p;
    for (size_t a = 0; a < 3; ++a) {
        float f;
        std::memcpy(&f, &bits[a], sizeof f);
        p[a] = static_cast<double>(f);
    }
    return p;
}

Point minus(const Point& a, const Point& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

double dot(const Point& a, const Point& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Whether triangle t runs from a to b (one of its edges in that direction).
bool runsFrom(const Triangle& t, int32_t a, int32_t b) {
    for (size_t corner = 0; corner < 3; ++corner) {
        if (t[corner] == a && t[(corner + 1) % 3] == b) {
            return true;
        }
    }
    return false;
}

int32_t thirdOf(const Triangle& t, int32_t a, int32_t b) {
    for (const int32_t v : t) {
        if (v != a && v != b) {
            return v;
        }
    }
    return a;
}

} // namespace

SharedEdgeSplits splitSharedEdges(WeldedMesh& mesh, WorkThreads* threads) {
    SharedEdgeSplits result;
    const std::vector<Edge> shared = sharedEdgesOf(mesh.triangles, mesh.vertices.size(), threads);
    result.edges = static_cast<int64_t>(shared.size());
    if (shared.empty()) {
        return result;
    }
    // The triangles around each vertex of a shared edge.
    std::map<int32_t, std::vector<int64_t>> around;
    for (const Edge& e : shared) {
        around[e.first];
        around[e.second];
    }
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        for (const int32_t v : mesh.triangles[t]) {
            const auto found = around.find(v);
            if (found != around.end()) {
                found->second.push_back(static_cast<int64_t>(t));
            }
        }
    }
    const std::vector<VertexBits>& bits = mesh.vertices.vertices();
    // Per shared edge, each triangle's partner across its inner side; an edge whose facings do
    // not alternate about it has no partners (its triangles stay joined).
    std::map<std::pair<Edge, int64_t>, int64_t> partner;
    for (const Edge& e : shared) {
        const auto [u, v] = e;
        const Point origin = positionOf(bits[static_cast<size_t>(u)]);
        const Point axis = minus(positionOf(bits[static_cast<size_t>(v)]), origin);
        // Two directions across the axis: the first from the axis's smallest component.
        Point helper{0.0, 0.0, 0.0};
        const size_t smallest = static_cast<size_t>(
            std::min_element(axis.begin(), axis.end(),
                             [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
            axis.begin());
        helper[smallest] = 1.0;
        const Point across = cross(axis, helper);
        const Point up = cross(axis, across);
        struct Fin {
            double angle;
            bool forward; // runs from u to v: its normal turns towards larger angles
            int64_t triangle;
        };
        std::vector<Fin> fins;
        for (const int64_t t : around[u]) {
            const Triangle& triangle = mesh.triangles[static_cast<size_t>(t)];
            if (std::find(triangle.begin(), triangle.end(), v) == triangle.end()) {
                continue;
            }
            const Point toThird =
                minus(positionOf(bits[static_cast<size_t>(thirdOf(triangle, u, v))]), origin);
            fins.push_back(
                {std::atan2(dot(toThird, up), dot(toThird, across)), runsFrom(triangle, u, v), t});
        }
        std::sort(fins.begin(), fins.end(), [](const Fin& a, const Fin& b) {
            return a.angle < b.angle || (a.angle == b.angle && a.triangle < b.triangle);
        });
        const size_t n = fins.size();
        bool alternates = n % 2 == 0;
        for (size_t i = 0; alternates && i < n; ++i) {
            alternates = fins[i].forward != fins[(i + 1) % n].forward;
        }
        if (!alternates) {
            continue;
        }
        // A fin running from v to u has its inner side towards larger angles: its partner is
        // the next fin.
        const size_t first = fins[0].forward ? 1 : 0;
        for (size_t i = first; i < n + first; i += 2) {
            const Fin& a = fins[i % n];
            const Fin& b = fins[(i + 1) % n];
            partner[{e, a.triangle}] = b.triangle;
            partner[{e, b.triangle}] = a.triangle;
        }
    }
    // The fans around each such vertex, from the triangles as they were; then the copies.
    std::vector<std::pair<int64_t, int32_t>> replacements; // triangle, corner's new vertex
    std::vector<int32_t> replaced;                         // per replacement: the old vertex
    for (const auto& [vertex, triangles] : around) {
        const size_t n = triangles.size();
        std::vector<int> parent(n);
        std::iota(parent.begin(), parent.end(), 0);
        // The triangles of the star at each other vertex, in star order.
        std::map<int32_t, std::vector<int>> atNeighbour;
        for (size_t i = 0; i < n; ++i) {
            for (const int32_t w : mesh.triangles[static_cast<size_t>(triangles[i])]) {
                if (w != vertex) {
                    atNeighbour[w].push_back(static_cast<int>(i));
                }
            }
        }
        for (const auto& [w, fins] : atNeighbour) {
            const Edge e = edgeOf(vertex, w);
            const bool isShared = std::binary_search(shared.begin(), shared.end(), e);
            for (size_t k = 0; k < fins.size(); ++k) {
                if (!isShared) {
                    joinSets(parent, fins[0], fins[k]);
                    continue;
                }
                const auto found = partner.find({e, triangles[static_cast<size_t>(fins[k])]});
                if (found == partner.end()) {
                    joinSets(parent, fins[0], fins[k]); // an edge left alone
                    continue;
                }
                for (const int other : fins) {
                    if (triangles[static_cast<size_t>(other)] == found->second) {
                        joinSets(parent, fins[k], other);
                    }
                }
            }
        }
        // Each fan but the one of the first triangle gets a copy of the vertex.
        std::map<int, std::vector<size_t>> fans;
        for (size_t i = 0; i < n; ++i) {
            fans[findRoot(parent, static_cast<int>(i))].push_back(i);
        }
        for (const auto& [root, members] : fans) {
            if (root == 0) {
                continue;
            }
            const Point at = positionOf(bits[static_cast<size_t>(vertex)]);
            Point mean{0.0, 0.0, 0.0};
            double count = 0.0;
            for (const size_t i : members) {
                for (const int32_t w : mesh.triangles[static_cast<size_t>(triangles[i])]) {
                    if (w != vertex) {
                        const Point p = positionOf(bits[static_cast<size_t>(w)]);
                        for (size_t a = 0; a < 3; ++a) {
                            mean[a] += p[a];
                        }
                        count += 1.0;
                    }
                }
            }
            for (size_t a = 0; a < 3; ++a) {
                mean[a] /= count;
            }
            for (const size_t i : members) {
                replacements.emplace_back(triangles[i], -1);
                replaced.push_back(vertex);
            }
            // The copy's place; where its bits are those of a vertex already held, further on.
            int32_t copy = -1;
            for (double step = 1.0 / 1024.0; step <= 0.25 && copy < 0; step *= 2.0) {
                VertexBits moved;
                for (size_t a = 0; a < 3; ++a) {
                    const auto f = static_cast<float>(at[a] + (mean[a] - at[a]) * step);
                    std::memcpy(&moved[a], &f, sizeof f);
                }
                const int64_t before = mesh.vertices.size();
                const int32_t index = mesh.vertices.indexOf(moved);
                if (index >= before) {
                    copy = index;
                }
            }
            if (copy < 0) {
                replacements.resize(replacements.size() - members.size());
                replaced.resize(replaced.size() - members.size());
                continue;
            }
            ++result.vertices;
            for (size_t k = replacements.size() - members.size(); k < replacements.size(); ++k) {
                replacements[k].second = copy;
            }
        }
    }
    for (size_t k = 0; k < replacements.size(); ++k) {
        Triangle& t = mesh.triangles[static_cast<size_t>(replacements[k].first)];
        std::replace(t.begin(), t.end(), replaced[k], replacements[k].second);
    }
    return result;
}
