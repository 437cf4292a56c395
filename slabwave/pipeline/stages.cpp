#include "slabwave/pipeline/stages.h"

#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/point_reader.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "slabwave/wavelet/haar_coefficients.h"
#include "slabwave/wavelet/point_share.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double secondsNow() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void readSlabStage(int32_t& count, int32_t start, int32_t end) {
    std::printf("read slab %d/%d\n", start, runConfig.cellsPerAxis);
    const int32_t maxDepth = runConfig.treeDepth;
    if (!hasRunThreads()) {
        readSlabPoints(streamA, count, end,
                       [&](StreamPoint& point) { insertPoint(point.position, maxDepth); });
        return;
    }
    // The points go in batches: while the calling thread inserts one, a second thread reads
    // and decodes the next. Insertion keeps the stream's order, and reading stays on one
    // thread at a time, so the tree and the counts are those of the loop above.
    std::vector<Vec3f> batch;
    std::vector<Vec3f> next;
    batch.reserve(InsertBatchPoints);
    next.reserve(InsertBatchPoints);
    const auto readInto = [&](std::vector<Vec3f>& positions) {
        return readSlabPointsUpTo(streamA, count, end, InsertBatchPoints,
                                  [&](StreamPoint& point) { positions.push_back(point.position); });
    };
    bool hasMore = readInto(batch);
    while (!batch.empty()) {
        next.clear();
        runThreads->runOnEach([&](int t) {
            if (t == 0) {
                for (const Vec3f& position : batch) {
                    insertPoint(position, maxDepth);
                }
            } else if (t == 1 && hasMore) {
                hasMore = readInto(next);
            }
        });
        batch.swap(next);
    }
}

// Both passes insert every point, so in the second pass of a streamed run the counts of the
// slab-depth nodes (kept from the first) hold each point twice.
void setCountMultiple(bool secondPass) {
    slabDepthCountMultiple = secondPass && runConfig.stream ? 2 : 1;
}

// Hands the slab's points of stream B to addBatch(points, n, readNext) in batches of at most
// batchPoints, in order, each point's weight cleared. addBatch calls readNext once, while the
// threads add the batch's terms, to read the next batch.
template <class AddBatch>
void readSlabInBatches(int32_t& count, int32_t end, size_t batchPoints, AddBatch&& addBatch) {
    std::vector<StreamPoint> batch;
    std::vector<StreamPoint> next;
    batch.reserve(batchPoints);
    next.reserve(batchPoints);
    const auto readInto = [&](std::vector<StreamPoint>& points) {
        return readSlabPointsUpTo(streamB, count, end, batchPoints, [&](StreamPoint& point) {
            points.push_back(point);
            points.back().weight = 0.0f;
        });
    };
    bool hasMore = readInto(batch);
    while (!batch.empty()) {
        next.clear();
        const std::function<void()> readNext = [&] {
            if (hasMore) {
                hasMore = readInto(next);
            }
        };
        addBatch(batch.data(), batch.size(), readNext);
        batch.swap(next);
    }
}

void haarCoefficients(int32_t& count, int32_t end, int32_t threshold, bool secondPass) {
    setCountMultiple(secondPass);
    int32_t& contributed =
        secondPass ? stageCounters.contributedSecondPass : stageCounters.contributedFirstPass;
    if (hasRunThreads()) {
        readSlabInBatches(count, end, HaarBatchPoints,
                          [&](StreamPoint* points, size_t n, const std::function<void()>& next) {
                              contributed += addPointsHaar(points, n, threshold, *runThreads, next);
                          });
        finishPointsHaar(*runThreads);
        return;
    }
    readSlabPoints(streamB, count, end, [&](StreamPoint& point) {
        point.weight = 0.0f;
        if (addPointHaar(point, threshold)) {
            ++contributed;
        }
    });
}

void d4Coefficients(int32_t& count, int32_t end, int32_t threshold, int32_t maxDepth,
                    bool secondPass) {
    setCountMultiple(secondPass);
    int32_t& contributed =
        secondPass ? stageCounters.contributedSecondPass : stageCounters.contributedFirstPass;
    if (hasRunThreads()) {
        readSlabInBatches(count, end, D4BatchPoints,
                          [&](StreamPoint* points, size_t n, const std::function<void()>& next) {
                              contributed +=
                                  addPointsD4(points, n, threshold, maxDepth, *runThreads, next);
                          });
        finishPointsD4(*runThreads);
        return;
    }
    readSlabPoints(streamB, count, end, [&](StreamPoint& point) {
        point.weight = 0.0f;
        if (addPointD4(point, threshold, maxDepth)) {
            ++contributed;
        }
    });
}

// With late_release a slab's fine levels outlive the next slab's points: a point on the plane
// between two slabs is read with the upper slab but inserted in the lower one's nodes, and must
// still find the leaf it shares with that slab's points.
void releaseAfterFirstPass(int32_t end) {
    releaseFineLevels(runConfig.late_release ? end - runConfig.cellsPerSlab : end);
}

} // namespace

void readSlabStageFirstPass(int32_t start, int32_t end) {
    readSlabStage(stageCounters.readFirstPass, start, end);
}

void readSlabStageSecondPass(int32_t start, int32_t end) {
    readSlabStage(stageCounters.readSecondPass, start, end);
}

void haarCoefficientsFirstPass(int32_t /*start*/, int32_t end) {
    haarCoefficients(stageCounters.coefficientsFirstPass, end, HaarFromTheRoot, false);
    releaseAfterFirstPass(end);
}

void haarCoefficientsSecondPass(int32_t /*start*/, int32_t end) {
    haarCoefficients(stageCounters.coefficientsSecondPass, end, runConfig.slabDepth, true);
}

void buildAndCoefficientsFirstPass(int32_t start, int32_t end) {
    readSlabStageFirstPass(start, end);
    haarCoefficientsFirstPass(start, end);
}

void buildAndCoefficientsSecondPass(int32_t start, int32_t end) {
    const double beforeBuild = secondsNow();
    readSlabStageSecondPass(start, end);
    const double afterBuild = secondsNow();
    haarCoefficientsSecondPass(start, end);
    const double afterCoefficients = secondsNow();
    std::printf("TIME count %f\n", afterBuild - beforeBuild);
    std::printf("TIME coeffs %f\n", afterCoefficients - afterBuild);
}

void d4CoefficientsFirstPass(int32_t /*start*/, int32_t end) {
    linkNeighboursAll();
    d4Coefficients(stageCounters.coefficientsFirstPass, end, D4FromTheUnitCube, runConfig.slabDepth,
                   false);
    releaseAfterFirstPass(end);
}

void d4CoefficientsSecondPass(int32_t start, int32_t end) {
    linkNeighboursSlab(start, end);
    d4Coefficients(stageCounters.coefficientsSecondPass, end, runConfig.slabDepth, D4NoDepthLimit,
                   true);
}
