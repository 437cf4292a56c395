// LAS files built by the tests: any version 1.0 to 1.4, point format 0 to 10, with the normals in
// one of the two extra-bytes layouts writers use, or none.
#pragma once

#include "meshcloud/las_header.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// How the normals lie in the extra bytes:
// - SeparateFloats: three descriptions of type 9 (float), "NormalX", "NormalY", "NormalZ",
//   after a 2-byte undocumented field (type 0) that the reader must step over;
// - ScaledShortTriple: one description of type 24 (three shorts) named "normal" with a scale of
//   2^-14 per component, after a 2-byte "intensity2" (type 3, unsigned short).
enum class LasNormals { None, SeparateFloats, ScaledShortTriple };

struct LasPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    float nx = 0.0f;
    float ny = 0.0f;
    float nz = 0.0f;
};

struct LasFixture {
    int versionMinor = 2;
    int pointFormat = 0;
    // The point format byte as written, when not pointFormat (compression bits, say).
    int formatByte = -1;
    LasNormals normals = LasNormals::None;
    double scale[3] = {0x1p-10, 0x1p-10, 0x1p-10};
    double offset[3] = {500000.0, 5000000.0, 0.0};
    std::vector<LasPoint> points;
    // Bytes of further variable-length records placed before the extra-bytes record.
    std::string otherRecords;
    // With LasNormals::None: extra-bytes descriptions of the test's own (an extra-bytes record
    // when not empty) and the extra bytes they take in each record (filled with 0x5a).
    std::string descriptions;
    int descriptionBytes = 0;

    // The header size of the version: 227, 235 (1.3) or 375 (1.4).
    int headerBytes() const { return versionMinor == 3 ? 235 : (versionMinor >= 4 ? 375 : 227); }
    int extraBytes() const {
        return normals == LasNormals::SeparateFloats      ? 2 + 12
               : normals == LasNormals::ScaledShortTriple ? 2 + 6
                                                          : descriptionBytes;
    }
    int recordBytes() const { return LasCoreRecordBytes[pointFormat] + extraBytes(); }

    std::string bytes() const {
        const std::string records = otherRecords + extraBytesRecord();
        std::string file(static_cast<size_t>(headerBytes()), '\0');
        std::memcpy(file.data(), "LASF", 4);
        file[24] = 1;
        file[25] = static_cast<char>(versionMinor);
        put<uint16_t>(file, 94, static_cast<uint16_t>(headerBytes()));
        put<uint32_t>(file, 96, static_cast<uint32_t>(headerBytes() + records.size()));
        put<uint32_t>(file, 100, static_cast<uint32_t>(recordCount()));
        file[104] = static_cast<char>(formatByte >= 0 ? formatByte : pointFormat);
        put<uint16_t>(file, 105, static_cast<uint16_t>(recordBytes()));
        const auto count = static_cast<uint32_t>(points.size());
        put<uint32_t>(file, 107, pointFormat >= 6 ? 0u : count);
        for (int axis = 0; axis < 3; ++axis) {
            put<double>(file, 131 + 8 * axis, scale[axis]);
            put<double>(file, 155 + 8 * axis, offset[axis]);
        }
        if (versionMinor >= 4) {
            put<uint64_t>(file, 247, count);
        }
        file += records;
        for (const LasPoint& point : points) {
            file += record(point);
        }
        return file;
    }

    template <typename T> static void put(std::string& bytes, size_t at, T value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }

    // One variable-length record: 54-byte header, then the payload.
    static std::string variableRecord(const char* user, uint16_t id, const std::string& payload) {
        std::string bytes(54, '\0');
        std::memcpy(bytes.data() + 2, user, std::strlen(user));
        put<uint16_t>(bytes, 18, id);
        put<uint16_t>(bytes, 20, static_cast<uint16_t>(payload.size()));
        return bytes + payload;
    }

    // One 192-byte extra-bytes description.
    static std::string description(int type, int options, const char* name, double scale = 0.0) {
        std::string bytes(192, '\0');
        bytes[2] = static_cast<char>(type);
        bytes[3] = static_cast<char>(options);
        std::memcpy(bytes.data() + 4, name, std::strlen(name));
        for (int k = 0; k < 3; ++k) {
            put<double>(bytes, 112 + 8 * k, scale);
        }
        return bytes;
    }

  private:
    int recordCount() const {
        int count = 0;
        for (size_t at = 0; at + 54 <= otherRecords.size();) {
            uint16_t length = 0;
            std::memcpy(&length, otherRecords.data() + at + 20, 2);
            at += 54 + length;
            ++count;
        }
        return count + (extraBytesRecord().empty() ? 0 : 1);
    }

    std::string extraBytesRecord() const {
        if (normals == LasNormals::SeparateFloats) {
            return variableRecord("LASF_Spec", 4,
                                  description(0, 2, "flags") + description(9, 0, "NormalX") +
                                      description(9, 0, "NormalY") + description(9, 0, "NormalZ"));
        }
        if (normals == LasNormals::ScaledShortTriple) {
            return variableRecord("LASF_Spec", 4,
                                  description(3, 0, "intensity2") +
                                      description(24, 1 << 3, "normal", 0x1p-14));
        }
        return descriptions.empty() ? std::string() : variableRecord("LASF_Spec", 4, descriptions);
    }

    std::string record(const LasPoint& point) const {
        std::string bytes(static_cast<size_t>(recordBytes()), '\x5a');
        put<int32_t>(bytes, 0, point.x);
        put<int32_t>(bytes, 4, point.y);
        put<int32_t>(bytes, 8, point.z);
        const size_t extra = static_cast<size_t>(LasCoreRecordBytes[pointFormat]) + 2;
        if (normals == LasNormals::SeparateFloats) {
            put<float>(bytes, extra, point.nx);
            put<float>(bytes, extra + 4, point.ny);
            put<float>(bytes, extra + 8, point.nz);
        } else if (normals == LasNormals::ScaledShortTriple) {
            put<int16_t>(bytes, extra, static_cast<int16_t>(std::lround(point.nx * 0x1p14f)));
            put<int16_t>(bytes, extra + 2, static_cast<int16_t>(std::lround(point.ny * 0x1p14f)));
            put<int16_t>(bytes, extra + 4, static_cast<int16_t>(std::lround(point.nz * 0x1p14f)));
        }
        return bytes;
    }
};
