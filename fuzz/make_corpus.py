#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: small valid inputs and slightly broken ones, one
folder per target under corpus/ beside this script. The output is deterministic; rerun it after
changing a seed and commit the result.

Input layouts (see the targets' header comments):
  fuzz_point_file    option byte, then a point stream file
  fuzz_point_sort    run byte (chunk size, in place), then a point stream file
  fuzz_obj_lines     OBJ text
  fuzz_ply_file      PLY files
  fuzz_mesh_records  binary mesh records
  fuzz_config_tokens configuration text
  fuzz_point_list    a .pts file: a point stream file or a scanner's text point list
"""
import math
import pathlib
import shutil
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def point_file(records, box=None, count=None):
    """Header (box, count) and 24-byte records (normal, position), little-endian."""
    if box is None:
        positions = [r[1] for r in records] or [(0.0, 0.0, 0.0)]
        box = (tuple(min(p[a] for p in positions) for a in range(3)),
               tuple(max(p[a] for p in positions) for a in range(3)))
    data = struct.pack("<3f3fi", *box[0], *box[1], len(records) if count is None else count)
    for normal, position in records:
        data += struct.pack("<3f3f", *normal, *position)
    return data


def sphere_points(n, radius=1.0, stretch=(1.0, 1.0, 1.0)):
    """n points on a (stretched) sphere with outward normals, sorted by ascending z."""
    records = []
    golden = math.pi * (3.0 - math.sqrt(5.0))
    for i in range(n):
        z = 1.0 - 2.0 * (i + 0.5) / n
        r = math.sqrt(1.0 - z * z)
        x, y = r * math.cos(golden * i), r * math.sin(golden * i)
        normal = (x * 0.05, y * 0.05, z * 0.05)
        position = (x * radius * stretch[0], y * radius * stretch[1], z * radius * stretch[2])
        records.append((normal, position))
    records.sort(key=lambda r: struct.unpack("<f", struct.pack("<f", r[1][2]))[0])
    return records


def point_file_seeds():
    cloud = sphere_points(24)
    small = sphere_points(8)
    unsorted = list(reversed(small))
    return {
        "sphere_haar": bytes([0x00]) + point_file(cloud),
        "sphere_daub4": bytes([0x01]) + point_file(cloud),
        "sphere_one_pass_eval": bytes([0x12]) + point_file(cloud),
        "sphere_blur_prune_pts_node": bytes([0x2c]) + point_file(cloud),
        "small_daub4_surf_at_pts_no_fill": bytes([0xc1]) + point_file(small),
        "empty_cloud": bytes([0x00]) + point_file([], box=((0, 0, 0), (1, 1, 1))),
        "unsorted": bytes([0x00]) + point_file(unsorted),
        "short_records": bytes([0x01]) + point_file(small, count=12),
        "cut_header": bytes([0x00]) + point_file(small)[:20],
        "negative_count": bytes([0x00]) + point_file([], box=((0, 0, 0), (1, 1, 1)), count=-3),
        "single_point_box": bytes([0x00]) + point_file([((0, 0, 1), (2, 2, 2))]),
        "outside_box": bytes([0x00]) + point_file(small, box=((-0.1, -0.1, -0.1), (0.1, 0.1, 0.1))),
    }


def point_sort_seeds():
    along_x = sphere_points(9, stretch=(3.0, 1.0, 1.0))
    along_y = sphere_points(9, stretch=(1.0, 2.0, 0.5))
    twins = [((0, 0, 1), (0.5, 0.5, 0.25))] * 3 + [((0, 1, 0), (0.1, 0.2, 0.75))]
    nan_z = [((0, 0, 1), (0.0, 0.0, float("nan"))), ((0, 0, 1), (0.0, 0.0, -0.0)),
             ((0, 0, 1), (0.0, 0.0, 0.0))]
    return {
        "along_x_chunks_of_3": bytes([0x02]) + point_file(list(reversed(along_x))),
        "along_y_chunks_of_1_in_place": bytes([0x04]) + point_file(along_y),
        "equal_extents_one_chunk": bytes([0x03]) + point_file(sphere_points(6)),
        "repeated_records_chunks_of_2": bytes([0x01]) + point_file(twins),
        "nan_and_signed_zero_z": bytes([0x00]) + point_file(nan_z, box=((0, 0, -1), (1, 1, 1))),
        "empty_cloud": bytes([0x00]) + point_file([], box=((0, 0, 0), (2, 1, 1))),
        "empty_cloud_in_place": bytes([0x04]) + point_file([], box=((0, 0, 0), (1, 1, 3))),
        "inverted_box": bytes([0x01]) + point_file(twins, box=((1, 1, 1), (0, 0, 0))),
        "short_records": bytes([0x02]) + point_file(twins, count=7),
        "short_records_in_place": bytes([0x06]) + point_file(twins, count=5),
        "negative_count": bytes([0x00]) + point_file([], count=-1),
        "cut_header": bytes([0x04]) + point_file(twins)[:27],
    }


def obj_seeds():
    tetrahedron = ("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                   "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n")
    return {
        "tetrahedron.obj": tetrahedron,
        "with_normals_and_textures.obj": (
            "# cube corner\no corner\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
            "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\ns off\ng top\n"
            "f 1/1/1 2/2/1 3/3/1\nf 2//1 4//1 3//1\n"),
        "quad_and_extra_tokens.obj": "v 1 2 3 1\nv 4 5 6\nv\t7  8 9 \nv 1 1\nf 1 2 3 4\nf 1 2\n",
        "crlf_no_final_newline.obj": "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3",
        "bad_face_numbers.obj": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\nf -1 -2 -3\nf 1 2 99\n"
                                "f 1 2 99999999999999999999\nf 1 2 3\n",
        "degenerate_and_huge.obj": "v 1e39 0 0\nv 0 1 0\nv 0 0 1\nv 2 2 2\nv 4 4 4\n"
                                   "f 1 2 3\nf 2 4 5\nf 3 3 3\nv nan inf -inf\nf 6 2 3\n",
        "long_line.obj": "v 0 0 0\n# " + "x" * 300 + "\nv 1 0 0\nv " + "1" * 80 +
                         " 0 0\nv 0 1 0\nf 1 2 4\n",
        "hex_and_signs.obj": "v 0x1p3 +2 -.5e1\nv  1e-40 3. 0\nv 1,5 2 3\nf 1 2 3\n",
        "empty.obj": "",
    }


def vertex(x, y, z):
    return struct.pack("<B3f", 0, x, y, z)


def triangle(a, b, c, tag=1):
    return struct.pack("<B3i", tag, a, b, c)


def mesh_seeds():
    group = vertex(0.5, 2.0, -1.0) + vertex(1.0, 0.0, 0.0) + vertex(0.0, 1.0, 0.0)
    return {
        "one_group": group + triangle(-1, -2, -3),
        "two_groups": group + triangle(-1, -2, -3) + group + vertex(3, 3, 3) +
                      triangle(-4, -3, -2) + triangle(-1, -2, -3),
        "tag_seven": group + triangle(-3, -2, -1, tag=7),
        "cut_record": group + triangle(-1, -2, -3)[:6],
        "special_floats": vertex(float("inf"), float("-inf"), float("nan")) +
                          vertex(1e-45, -0.0, 3.4028235e38) + vertex(123456789.0, 1e-5, 0.1) +
                          triangle(2147483647, -2147483648, 0),
        "empty": b"",
    }


def config_seeds():
    return {
        "depth_and_wavelet.cfg": "depth 6 # six\nwavelet daub4\n",
        "tabs_and_crlf.cfg": "depth\t10\r\n",
        "every_option.cfg": (
            "pts points depth 5 wavelet haar to_screen f to_file t prune T blur true\n"
            "pts_node 1 above_below f eval_pass yes stream t surf_at_pts TRUE fill_in_mem f\n"
            "stay_open f load_plane t load_points t\n"),
        "self_include.cfg": "depth 4 cfg c\n",
        "missing_include.cfg": "cfg absent depth 3\n",
        "odd_values.cfg": "foo depth 8x wavelet db4 depth -2147483649 depth 99999999999\n",
        "name_without_value.cfg": "depth 3 blur",
        "comments_only.cfg": "# nothing here\n   \n#depth 5\n",
        "control_bytes.cfg": "depth\v5 wavelet\fdaub4 depth 1#x\n\x00 depth 2",
        "daub4_depth_limits.cfg": "wavelet daub4 depth 12 stream f depth 0",
    }


def ply_seeds():
    import struct
    header_cloud = ("ply\nformat {fmt} 1.0\ncomment seed\nelement vertex 2\n"
                    "property float x\nproperty float y\nproperty float z\n"
                    "property float nx\nproperty float ny\nproperty float nz\n"
                    "property uchar red\nend_header\n")
    cloud_le = header_cloud.format(fmt="binary_little_endian").encode("latin-1") + b"".join(
        struct.pack("<6fB", *v) for v in ((0, 0, 0, 0, 0, 1, 9), (1, 1, 1, 1, 0, 0, 200)))
    cloud_be = header_cloud.format(fmt="binary_big_endian").encode("latin-1") + b"".join(
        struct.pack(">6fB", *v) for v in ((0, 0, 0, 0, 0, 1, 9), (1, 1, 1, 1, 0, 0, 200)))
    mesh_ascii = ("ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\n"
                  "property double y\nproperty double z\nelement face 2\n"
                  "property list uchar int vertex_indices\nend_header\n"
                  "0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n4 0 1 3 2\n")
    return {
        "cloud_le.ply": cloud_le,
        "cloud_be.ply": cloud_be,
        "mesh_ascii.ply": mesh_ascii,
        "cloud_without_normals.ply": ("ply\nformat ascii 1.0\nelement vertex 1\n"
                                      "property float x\nproperty float y\nproperty float z\n"
                                      "end_header\n0 0 0\n"),
        "truncated.ply": cloud_le[:-5],
    }


def write(target, seeds):
    folder = CORPUS / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, content in seeds.items():
        data = content.encode("latin-1") if isinstance(content, str) else content
        # Names carry no .pts or .bobj extension, which the repository ignores.
        (folder / name.replace(".", "_")).write_bytes(data)


def point_list_seeds():
    sphere = [((0.0, 0.0, 1.0), (0.0, 0.0, 1.0)), ((1.0, 0.0, 0.0), (1.0, 0.0, 0.0))]
    return {
        "normals_with_count.pts": "2\n0 0 1 0 0 1\n1 0 0 1 0 0\n",
        "normals_crlf_comment.pts": "# scan\r\n0 0 1 0 0 1\r\n1 2 x 0 0 1\r\n",
        "xyz_intensity_rgb.pts": "1\n1.5 2.5 3.5 -1200 255 128 0\n",
        "xyz_rgb.pts": "1 2 3 255 0 12\n",
        "stream_file.pts": point_file(sphere),
        "cut_stream_file.pts": point_file(sphere)[:40],
    }


def las_file(minor, point_format, points, extra=b"", descriptions=b"", format_byte=None):
    """A LAS file: header of the version, one extra-bytes record when descriptions are given,
    then the records (X, Y, Z as int32, the rest of the core zero, then the extra bytes)."""
    import struct
    core = [20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67][point_format]
    header_bytes = {3: 235, 4: 375}.get(minor, 227)
    records = b""
    if descriptions:
        records = (struct.pack("<H16sHH32s", 0, b"LASF_Spec", 4, len(descriptions), b"")
                   + descriptions)
    record_bytes = core + len(extra)
    header = bytearray(header_bytes)
    header[0:4] = b"LASF"
    header[24:26] = bytes((1, minor))
    struct.pack_into("<HIIBHI", header, 94, header_bytes, header_bytes + len(records),
                     1 if descriptions else 0,
                     point_format if format_byte is None else format_byte, record_bytes,
                     0 if point_format >= 6 else len(points))
    struct.pack_into("<6d", header, 131, 0.01, 0.01, 0.01, 500000.0, 5000000.0, 0.0)
    if minor >= 4:
        struct.pack_into("<Q", header, 247, len(points))
    body = b"".join(struct.pack("<3i", *p) + bytes(core - 12) + extra for p in points)
    return bytes(header) + records + body


def las_description(data_type, options, name, scale=0.0):
    import struct
    description = bytearray(192)
    description[2] = data_type
    description[3] = options
    description[4:4 + len(name)] = name
    struct.pack_into("<3d", description, 112, scale, scale, scale)
    return bytes(description)


def las_seeds():
    import struct
    points = [(0, 0, 0), (100, -200, 300), (-7, 5, 2)]
    floats = (las_description(9, 0, b"NormalX") + las_description(9, 0, b"NormalY")
              + las_description(9, 0, b"NormalZ"))
    triple = las_description(3, 0, b"intensity2") + las_description(24, 8, b"normal", 2 ** -14)
    plain = las_file(2, 0, points)
    return {
        "format0_no_normals.las": plain,
        "format6_float_normals.las": las_file(4, 6, points, struct.pack("<3f", 0, 0, 1), floats),
        "format3_short_triple.las": las_file(2, 3, points, struct.pack("<H3h", 9, 0, 16384, 0),
                                             triple),
        "format5_version13.las": las_file(3, 5, points),
        "laz_bit7.las": las_file(2, 0, points, format_byte=0x80),
        "truncated.las": plain[:-3],
        "version_2.las": plain[:24] + bytes((2, 0)) + plain[26:],
    }


def main():
    write("fuzz_point_file", point_file_seeds())
    write("fuzz_point_sort", point_sort_seeds())
    write("fuzz_obj_lines", obj_seeds())
    write("fuzz_ply_file", ply_seeds())
    write("fuzz_mesh_records", mesh_seeds())
    write("fuzz_config_tokens", config_seeds())
    write("fuzz_point_list", point_list_seeds())
    write("fuzz_las_file", las_seeds())


if __name__ == "__main__":
    main()
