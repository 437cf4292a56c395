// Shared pieces of the fuzz targets of meshcloud's streaming readers. Each such target reads its
// input twice, once knowing its size and once without, in different read blocks, and checks that
// both readings keep the sink's promises and agree with each other.
#pragma once

#include "fuzz/fuzz_support.h"
#include "meshcloud/point_sink.h"

#include <cstring>
#include <sstream>
#include <string>

// Keeps the points in memory and counts how often the reader started it.
class StartCountingSink : public CollectingSink {
  public:
    bool start() override {
        ++starts;
        return true;
    }
    int starts = 0;
};

// One reading of an input: the reader's counters, the points it handed out and its messages.
template <class Stats> struct ReaderRun {
    Stats stats;
    StartCountingSink sink;
    std::string out;
    std::string err;
};

// Reads bytes into run; read(in, sink, out, err) calls the reader and returns its counters.
template <class Stats, class Read>
void readInto(const std::string& bytes, ReaderRun<Stats>& run, Read read) {
    std::istringstream in(bytes);
    std::ostringstream out;
    std::ostringstream err;
    run.stats = read(in, run.sink, out, err);
    run.out = out.str();
    run.err = err.str();
}

// The promises every reader keeps to its sink: started at most once and always before a read
// input's points, a refused input says why, and every point counted reached the sink.
template <class Stats> void checkSinkPromises(const ReaderRun<Stats>& run) {
    fuzzCheck(run.sink.starts <= 1, "the sink is started at most once");
    fuzzCheck(run.stats.isRead == run.stats.problem.empty(), "a refused input always says why");
    fuzzCheck(!run.stats.isRead || run.sink.starts == 1, "a read input started its sink");
    fuzzCheck(static_cast<int64_t>(run.sink.records.size()) == run.stats.points,
              "every point counted reached the sink");
}

// Knowing the size refuses only inputs that are refused anyway, and neither the size nor the read
// blocks change the points or the messages of a read input.
template <class Stats>
void checkSameReading(const ReaderRun<Stats>& withSize, const ReaderRun<Stats>& withoutSize) {
    fuzzCheck(withSize.stats.isRead == withoutSize.stats.isRead,
              "knowing the size refuses only inputs that are refused anyway");
    if (withSize.stats.isRead) {
        const auto& a = withSize.sink.records;
        const auto& b = withoutSize.sink.records;
        fuzzCheck(a.size() == b.size() &&
                      (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0),
                  "the size and the read blocks do not change the points");
        fuzzCheck(withSize.out == withoutSize.out && withSize.err == withoutSize.err,
                  "the size and the read blocks do not change the messages");
    }
}
