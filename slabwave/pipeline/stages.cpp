#include "slabwave/pipeline/stages.h"

#include "slabwave/config/run_config.h"
#include "slabwave/config/run_threads.h"
#include "slabwave/octree/neighbour_links.h"
#include "slabwave/octree/shared_insertion.h"
#include "slabwave/octree/tree.h"
#include "slabwave/pipeline/point_reader.h"
#include "slabwave/wavelet/d4_coefficients.h"
#include "slabwave/wavelet/haar_coefficients.h"
#include "slabwave/wavelet/point_share.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

double secondsNow() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Threads in all that read a stream's long stretches of records beside the threads it feeds.
// Stream A's reading (and with Haar, stream B's) is a stage's whole work beside the insertion,
// so it takes a quarter of the run's threads. Daubechies-4's stream B is read while the threads
// add the batch before, which takes several times the reading's time, so it keeps to one
// thread (and to the one buffer of a stream).
int pieceThreadsFor(const PointStream& stream, int runThreadCount) {
    const bool isShared = runConfig.wavelet == Wavelet::Haar || &stream == &streamA;
    return isShared ? runThreadCount / 4 : 1;
}

// Records in a stretch read on pieceThreads threads. Daubechies-4's stream A holds its piece
// buffers while the tree and the batches of terms are at their largest, so its stretches are
// only as long as it takes to hand each of its threads four of the smallest pieces.
size_t pieceStretchFor(int pieceThreads) {
    if (runConfig.wavelet == Wavelet::Haar) {
        return PieceStretchRecords;
    }
    return std::min(PieceStretchRecords,
                    PieceMinimumRecords * 4 * static_cast<size_t>(pieceThreads));
}

// A stream reads its long stretches on threads of its own once the run has threads. Called by
// the thread that reads the stream, before it starts another thread reading it.
void usePieceThreads(PointStream& stream) {
    const int pieceThreads = hasRunThreads() ? pieceThreadsFor(stream, runThreads->count()) : 1;
    setPieceThreads(stream, pieceThreads, pieceStretchFor(pieceThreads));
}

// The reading thread's part of a shared insertion: the slab's points of stream A handed over
// block by block, the piece threads finding each point's unit path beside its decoding.
void readSlabInto(SharedInsertion& insertion, int32_t& count, int32_t end) {
    streamA.pieceTagger = [&insertion](const StreamPoint* points, size_t n, uint32_t* paths) {
        insertion.findUnitPaths(points, n, paths);
    };
    readSlabBlocksUpTo(streamA, count, end, SIZE_MAX, [&](const StreamPoint* points, size_t n) {
        insertion.addPoints(points, n, pieceTagsOf(streamA, points));
    });
    streamA.pieceTagger = nullptr;
    insertion.finishAdding();
}

void readSlabStage(int32_t& count, int32_t start, int32_t end) {
    std::printf("read slab %d/%d\n", start, runConfig.cellsPerAxis);
    const int32_t maxDepth = runConfig.treeDepth;
    usePieceThreads(streamA);
    if (!hasRunThreads()) {
        readSlabPoints(streamA, count, end,
                       [&](StreamPoint& point) { insertPoint(point.position, maxDepth); });
        return;
    }
    // The calling thread reads the points and hands them over in batches; the other threads
    // insert them, each the points of its own units (shared_insertion.h). The tree and its
    // counts are those of the loop above.
    WorkThreads& threads = *runThreads;
    SharedInsertion insertion(threads.count() - 1, maxDepth, InsertBatchPoints);
    threads.runOnEach([&](int t) {
        if (t == 0) {
            readSlabInto(insertion, count, end);
        } else {
            insertion.insert(t - 1);
        }
    });
    insertion.settle();
}

// The insertion of a slab's points from stream A beside the additions: a thread of its own
// reads and decodes the points and hands them over in batches to a few inserting threads of
// their own (shared_insertion.h), while the calling thread and the work threads add the same
// slab's terms from stream B. A term reads the count of its point's leaf, which must hold every
// point of the slab that lies in it and no point of a later slab: a batch of terms waits until
// the leaves of the layer of its last point are complete, or the slab is in. Meanwhile
// insertion only adds counts to the leaves of later layers and to the nodes above the leaves,
// and creates nodes in empty child slots, none of which those terms read. The tree and its
// counts are those of one thread.
class SlabInsertion {
  public:
    SlabInsertion(int32_t& count, int32_t end) {
        const int32_t maxDepth = runConfig.treeDepth;
        usePieceThreads(streamA);
        try {
            threads = std::make_unique<WorkThreads>(1 + insertingThreads());
            insertion = std::make_unique<SharedInsertion>(threads->count() - 1, maxDepth,
                                                          InsertBatchPoints);
            streamA.holdsFaults = true;
            runner = std::thread([this, &count, end] { run(count, end); });
        } catch (const std::system_error&) {
            // The system gives no thread: the slab is inserted here and now, as on one thread.
            streamA.holdsFaults = false;
            threads.reset();
            const double begin = secondsNow();
            readSlabPoints(streamA, count, end,
                           [&](StreamPoint& point) { insertPoint(point.position, maxDepth); });
            seconds = secondsNow() - begin;
            insertion.reset();
        }
    }

    ~SlabInsertion() { finish(); }
    SlabInsertion(const SlabInsertion&) = delete;
    SlabInsertion& operator=(const SlabInsertion&) = delete;

    // Returns once every leaf of the layers up to that of position is complete.
    void waitForLayerOf(Vec3f position) const {
        if (insertion != nullptr) {
            insertion->waitThroughLayer(leafLayer(position, runConfig.treeDepth));
        }
    }

    // Waits for the whole slab; a fault the reading met becomes the run's failure here, so that
    // the calling thread reports it.
    void finish() {
        if (runner.joinable()) {
            runner.join();
        }
        if (insertion != nullptr) {
            insertion->settle();
        }
        if (streamA.holdsFaults) {
            streamA.holdsFaults = false;
            reportHeldFault(streamA);
        }
    }

    // Seconds from the start to the slab's last insertion.
    double insertionSeconds() const { return seconds; }

  private:
    // Threads that insert beside the threads adding terms: the additions take several times an
    // insertion's time per point, so a quarter of them keeps up.
    static int insertingThreads() { return std::max(1, runThreads->count() / 4); }

    // On the runner: the reading there, the insertion on the other threads.
    void run(int32_t& count, int32_t end) {
        const double begin = secondsNow();
        threads->runOnEach([&](int t) {
            if (t == 0) {
                readSlabInto(*insertion, count, end);
            } else {
                insertion->insert(t - 1);
            }
        });
        seconds = secondsNow() - begin;
    }

    std::unique_ptr<WorkThreads> threads; // the reading and inserting threads
    std::unique_ptr<SharedInsertion> insertion;
    std::thread runner;
    double seconds = 0.0;
};

// Whether a Haar stage that reads and adds a slab inserts beside the additions: with threads,
// unless the density weights read the counts of other cells of the slab than the point's leaf.
bool insertsBesideAdditions() {
    return hasRunThreads() && runConfig.weights != Weights::Density;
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
        return readSlabBlocksUpTo(streamB, count, end, batchPoints,
                                  [&](const StreamPoint* read, size_t n) {
                                      points.insert(points.end(), read, read + n);
                                  });
    };
    bool hasMore = readInto(batch);
    while (!batch.empty()) {
        next.clear();
        const std::function<void()> readNext = [&] {
            if (hasMore) {
                hasMore = readInto(next);
                // The order of the next batch's density shares, beside this one's additions.
                orderShareBatch(next.data(), next.size());
            }
        };
        addBatch(batch.data(), batch.size(), readNext);
        batch.swap(next);
    }
}

// The slab's points of stream B added on the threads in batches of HaarBatchPoints, each
// point's weight cleared, with two batches read ahead: while the threads add one batch and sort
// the next (which reads only the points), the calling thread reads the one after. insertion,
// when given, is still inserting the slab's points.
int32_t haarBatches(int32_t& count, int32_t end, int32_t threshold,
                    const SlabInsertion* insertion) {
    std::vector<StreamPoint> buffers[3];
    for (std::vector<StreamPoint>& buffer : buffers) {
        buffer.reserve(HaarBatchPoints);
    }
    std::vector<StreamPoint>* adding = &buffers[0];
    std::vector<StreamPoint>* ahead = &buffers[1];
    std::vector<StreamPoint>* reading = &buffers[2];
    bool hasMore = true;
    const auto readInto = [&](std::vector<StreamPoint>& points) {
        if (hasMore) {
            hasMore = readSlabBlocksUpTo(streamB, count, end, HaarBatchPoints,
                                         [&](const StreamPoint* read, size_t n) {
                                             points.insert(points.end(), read, read + n);
                                         });
        }
    };
    readInto(*adding);
    if (adding->empty()) {
        return 0;
    }
    prepareHaarBatch(adding->data(), adding->size(), *runThreads, [&] { readInto(*ahead); });
    int32_t contributed = 0;
    while (!adding->empty()) {
        reading->clear();
        if (insertion != nullptr) {
            insertion->waitForLayerOf(adding->back().position);
        }
        contributed += addPointsHaar(adding->data(), adding->size(), ahead->data(), ahead->size(),
                                     threshold, *runThreads, [&] { readInto(*reading); });
        std::vector<StreamPoint>* added = adding;
        adding = ahead;
        ahead = reading;
        reading = added;
    }
    finishPointsHaar(*runThreads);
    return contributed;
}

// insertion, when given, is still inserting the slab's points.
void haarCoefficients(int32_t& count, int32_t end, int32_t threshold, bool secondPass,
                      const SlabInsertion* insertion = nullptr) {
    setCountMultiple(secondPass);
    usePieceThreads(streamB);
    std::optional<FixedShareCounts> fixedCounts;
    if (insertion == nullptr) {
        fixedCounts.emplace();
    }
    int32_t& contributed =
        secondPass ? stageCounters.contributedSecondPass : stageCounters.contributedFirstPass;
    if (hasRunThreads()) {
        contributed += haarBatches(count, end, threshold, insertion);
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
    usePieceThreads(streamB);
    const FixedShareCounts fixedCounts;
    int32_t& contributed =
        secondPass ? stageCounters.contributedSecondPass : stageCounters.contributedFirstPass;
    if (hasRunThreads()) {
        readSlabInBatches(count, end, D4BatchPoints,
                          [&](StreamPoint* points, size_t n, const std::function<void()>& next) {
                              prepareShareFactors(points, n, *runThreads);
                              contributed +=
                                  addPointsD4(points, n, threshold, maxDepth, *runThreads, next);
                              clearPreparedShares();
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

// The passes need separate counts because reading stops once count reaches the number of points in
// the file. With 1000 points, a shared count would enter the second pass at 1000 and read nothing.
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
    // Starting from slabDepth keeps the coarser depths, already summed over the points in the
    // first pass, from being added twice.
    haarCoefficients(stageCounters.coefficientsSecondPass, end, runConfig.slabDepth, true);
}

void buildAndCoefficientsFirstPass(int32_t start, int32_t end) {
    if (insertsBesideAdditions()) {
        std::printf("read slab %d/%d\n", start, runConfig.cellsPerAxis);
        SlabInsertion insertion(stageCounters.readFirstPass, end);
        haarCoefficients(stageCounters.coefficientsFirstPass, end, HaarFromTheRoot, false,
                         &insertion);
        insertion.finish();
        releaseAfterFirstPass(end);
        return;
    }
    readSlabStageFirstPass(start, end);
    haarCoefficientsFirstPass(start, end);
}

void buildAndCoefficientsSecondPass(int32_t start, int32_t end) {
    const double beforeBuild = secondsNow();
    if (insertsBesideAdditions()) {
        // The two halves overlap: the count is the insertion's time, the coefficients' the rest.
        std::printf("read slab %d/%d\n", start, runConfig.cellsPerAxis);
        SlabInsertion insertion(stageCounters.readSecondPass, end);
        haarCoefficients(stageCounters.coefficientsSecondPass, end, runConfig.slabDepth, true,
                         &insertion);
        insertion.finish();
        const double total = secondsNow() - beforeBuild;
        std::printf("TIME count %f\n", insertion.insertionSeconds());
        std::printf("TIME coeffs %f\n", total - insertion.insertionSeconds());
        return;
    }
    readSlabStageSecondPass(start, end);
    const double afterBuild = secondsNow();
    haarCoefficientsSecondPass(start, end);
    const double afterCoefficients = secondsNow();
    std::printf("TIME count %f\n", afterBuild - beforeBuild);
    std::printf("TIME coeffs %f\n", afterCoefficients - afterBuild);
}

void d4CoefficientsFirstPass(int32_t start, int32_t end) {
    linkNeighboursFirstPass(start, end);
    d4Coefficients(stageCounters.coefficientsFirstPass, end, D4FromTheUnitCube, runConfig.slabDepth,
                   false);
    releaseAfterFirstPass(end);
}

void d4CoefficientsSecondPass(int32_t start, int32_t end) {
    linkNeighboursSlab(start, end);
    d4Coefficients(stageCounters.coefficientsSecondPass, end, runConfig.slabDepth, D4NoDepthLimit,
                   true);
}
