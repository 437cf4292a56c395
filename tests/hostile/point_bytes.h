// Bytes of point stream files for the hostile cases: header, records and a sound cloud.
#pragma once

#include "tests/programs/test_bytes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Xyz {
    float x = 0;
    float y = 0;
    float z = 0;
};

struct PointBytesRecord {
    Xyz normal;
    Xyz position;
};

inline void appendXyz(std::string& bytes, Xyz v) {
    appendFloats(bytes, v.x, v.y, v.z);
}

inline std::string pointHeader(Xyz boxMin, Xyz boxMax, int32_t count) {
    std::string bytes;
    appendXyz(bytes, boxMin);
    appendXyz(bytes, boxMax);
    appendInt32(bytes, count);
    return bytes;
}

// Points on the unit sphere with outward normals, in ascending z (the order slabwave needs).
inline std::vector<PointBytesRecord> sphereRecords(int count) {
    std::vector<PointBytesRecord> records;
    for (int i = 0; i < count; ++i) {
        const double z = -1.0 + 2.0 * (i + 0.5) / count;
        const double r = std::sqrt(1.0 - z * z);
        const double angle = i * 2.399963229728653;
        const Xyz p{static_cast<float>(r * std::cos(angle)),
                    static_cast<float>(r * std::sin(angle)), static_cast<float>(z)};
        records.push_back({p, p});
    }
    return records;
}

// A file whose header says exactly what it is given, whatever the records are.
inline std::string pointFile(Xyz boxMin, Xyz boxMax, int32_t count,
                             const std::vector<PointBytesRecord>& records) {
    std::string bytes = pointHeader(boxMin, boxMax, count);
    for (const PointBytesRecord& record : records) {
        appendXyz(bytes, record.normal);
        appendXyz(bytes, record.position);
    }
    return bytes;
}

// A well-formed file of these records: exact box, true count.
inline std::string soundPointFile(const std::vector<PointBytesRecord>& records) {
    Xyz lo = records.empty() ? Xyz{} : records.front().position;
    Xyz hi = lo;
    for (const PointBytesRecord& record : records) {
        lo = {std::fmin(lo.x, record.position.x), std::fmin(lo.y, record.position.y),
              std::fmin(lo.z, record.position.z)};
        hi = {std::fmax(hi.x, record.position.x), std::fmax(hi.y, record.position.y),
              std::fmax(hi.z, record.position.z)};
    }
    return pointFile(lo, hi, static_cast<int32_t>(records.size()), records);
}

inline int32_t pointCountOf(const std::string& bytes) {
    int32_t count = 0;
    if (bytes.size() >= 28) {
        std::memcpy(&count, bytes.data() + 24, sizeof count);
    }
    return count;
}
