"""Estimated normals against true ones, and what they do to the reconstruction.

Usage: normals_benchmark.py BIN_DIR WORK_DIR POINTS MODEL...   (MODEL: name=mesh-file[@noise])

With --las first, it writes the points of the one MODEL far from the origin (+500000, +5000000,
0) as a LAS 1.2 file without normals and compares reconstruct on it, in one command, with
reconstruct on the same points at the origin with their true normals.

A noise moves every point along a random direction by a normal deviate of that many point
spacings (the square root of the mesh's area per point) in each coordinate.

For each model it samples POINTS points with their true unit normals from the mesh, then
compares three clouds of the same points: the true normals; the normals cloudnormals gives a
copy with zero normals (through reconstruct, one command); and Open3D's estimate_normals +
orient_normals_consistent_tangent_plane (16 neighbours each). For each it prints a table row:
share of normals within 30 degrees of the true one (sign included; the same with every normal
turned when that is better, since a propagation may orient all of a closed surface inward; and
without the sign), the
seconds the estimation took, and the mean symmetric distance between the reconstruction and the
true mesh in 1e-3 of the box diagonal.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import numpy as np
import open3d as o3d

NEIGHBOURS = 16
SAMPLES = 200000


def write_points(path, positions, normals):
    positions = positions.astype("<f4")
    header = np.concatenate([positions.min(axis=0), positions.max(axis=0)]).astype("<f4")
    records = np.hstack([normals.astype("<f4"), positions]).astype("<f4")
    with open(path, "wb") as out:
        out.write(header.tobytes())
        out.write(np.array([len(positions)], dtype="<i4").tobytes())
        out.write(records.tobytes())


def read_points(path):
    data = open(path, "rb").read()
    header = np.frombuffer(data[:24], dtype="<f4")
    records = np.frombuffer(data[28:], dtype="<f4").reshape(-1, 6)
    return header, records[:, 3:].copy(), records[:, :3].copy()


def turn_back(v, box):
    """Undoes cloudorder's turn, chosen from the unsorted box as cloudorder chooses it."""
    e = box[3:] - box[:3]
    if e[0] >= e[1] and e[0] >= e[2]:
        return np.stack([v[:, 2], v[:, 1], -v[:, 0]], axis=1)
    if e[1] >= e[0] and e[1] >= e[2]:
        return np.stack([v[:, 0], v[:, 2], -v[:, 1]], axis=1)
    return v


def in_original_order(original, positions, normals):
    """normals of points given at positions, in the order of original (the same points)."""
    a = np.lexsort(original.T[::-1])
    b = np.lexsort(positions.T[::-1])
    assert np.array_equal(original[a], positions[b]), "the sorted cloud lost points"
    result = np.empty_like(normals)
    result[a] = normals[b]
    return result


def angle_shares(estimated, true):
    cosine = np.sum(estimated * true, axis=1) / np.maximum(
        np.linalg.norm(estimated, axis=1) * np.linalg.norm(true, axis=1), 1e-30)
    limit = np.cos(np.radians(30.0))
    return (np.mean(cosine >= limit), max(np.mean(cosine >= limit), np.mean(-cosine >= limit)),
            np.mean(np.abs(cosine) >= limit))


def reconstruct(bin_dir, work, name, points_file):
    out = os.path.join(work, name + ".ply")
    run = subprocess.run([os.path.join(bin_dir, "reconstruct"), "--keep-work", "-o", out,
                          points_file], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("reconstruct failed on %s:\n%s" % (points_file, run.stderr))
    kept = re.search(r"working directory kept: (\S+)", run.stderr).group(1)
    if "_ours" not in name:
        shutil.rmtree(kept)
    return out, kept, run.stderr


def surface_distance(mesh_file, truth, diagonal):
    mesh = o3d.io.read_triangle_mesh(mesh_file)
    if len(mesh.triangles) == 0:
        return float("nan")
    to_truth = o3d.t.geometry.RaycastingScene()
    to_truth.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(truth))
    to_mesh = o3d.t.geometry.RaycastingScene()
    to_mesh.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(mesh))
    ours = np.asarray(mesh.sample_points_uniformly(SAMPLES).points, dtype=np.float32)
    theirs = np.asarray(truth.sample_points_uniformly(SAMPLES).points, dtype=np.float32)
    forward = to_truth.compute_distance(o3d.core.Tensor(ours)).numpy()
    backward = to_mesh.compute_distance(o3d.core.Tensor(theirs)).numpy()
    return 1000.0 * 0.5 * (forward.mean() + backward.mean()) / diagonal


def window_share(log_dir, count):
    log = open(os.path.join(log_dir, "cloudnormals.log")).read()
    held = int(re.search(r"Window held at most (\d+) points", log).group(1))
    seconds = float(re.search(r"Time taken: ([0-9.]+)s", log).group(1))
    return held / count, seconds


def write_las(path, positions):
    """A LAS 1.2 file of point format 0 (no normals), coordinates in steps of 1e-5."""
    scale = 1e-5
    offset = np.floor(positions.min(axis=0))
    steps = np.round((positions - offset) / scale).astype("<i4")
    stored = steps * scale + offset
    low, high = stored.min(axis=0), stored.max(axis=0)
    header = b"LASF" + struct.pack("<HH", 0, 0) + bytes(16) + struct.pack("<BB", 1, 2)
    header += b"normals benchmark".ljust(32, b"\0") * 2 + struct.pack("<HH", 1, 2026)
    header += struct.pack("<HIIBHI", 227, 227, 0, 0, 20, len(positions))
    header += struct.pack("<5I", len(positions), 0, 0, 0, 0)
    header += struct.pack("<3d", scale, scale, scale) + struct.pack("<3d", *offset)
    header += struct.pack("<6d", high[0], low[0], high[1], low[1], high[2], low[2])
    records = np.zeros(len(positions), dtype=[("xyz", "<i4", 3), ("rest", "V8")])
    records["xyz"] = steps
    with open(path, "wb") as out:
        out.write(header + records.tobytes())
    return stored


def las_case(bin_dir, work, count, path):
    truth = o3d.io.read_triangle_mesh(path)
    truth.remove_duplicated_vertices()
    truth.compute_triangle_normals()
    cloud = truth.sample_points_uniformly(count, use_triangle_normal=True)
    shift = np.array([500000.0, 5000000.0, 0.0])
    stored = write_las(os.path.join(work, "far.las"), np.asarray(cloud.points) + shift)
    normals = np.asarray(cloud.normals)
    local_file = os.path.join(work, "near_true.pts")
    write_points(local_file, stored - shift, normals / np.linalg.norm(normals, axis=1,
                                                                      keepdims=True))
    box = truth.get_axis_aligned_bounding_box()
    diagonal = float(np.linalg.norm(box.get_max_bound() - box.get_min_bound()))
    near, _, _ = reconstruct(bin_dir, work, "near_true", local_file)
    far, _, _ = reconstruct(bin_dir, work, "far", os.path.join(work, "far.las"))
    mesh = o3d.io.read_triangle_mesh(far)
    mesh.vertices = o3d.utility.Vector3dVector(np.asarray(mesh.vertices) - shift)
    o3d.io.write_triangle_mesh(far, mesh)
    print("| input | distance (1e-3 diag) |")
    print("|---|---|")
    print("| points at the origin, true normals (.pts) | %.3f |" % surface_distance(
        near, truth, diagonal))
    print("| the same points at +500000 +5000000 0, no normals (.las) | %.3f |" % surface_distance(
        far, truth, diagonal))


def main():
    if sys.argv[1] == "--las":
        np.random.seed(1)
        o3d.utility.random.seed(1)
        las_case(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
        return
    bin_dir, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    np.random.seed(1)
    o3d.utility.random.seed(1)
    print("| cloud | normals | within 30 deg | either global sign | without sign | seconds |"
          " distance (1e-3 diag) |")
    print("|---|---|---|---|---|---|---|")
    for model in sys.argv[4:]:
        name, path = model.split("=", 1)
        noise = 0.0
        if "@" in path:
            path, noise = path.rsplit("@", 1)
            noise = float(noise)
        truth = o3d.io.read_triangle_mesh(path)
        truth.remove_duplicated_vertices()
        truth.compute_triangle_normals()
        cloud = truth.sample_points_uniformly(count, use_triangle_normal=True)
        positions = np.asarray(cloud.points)
        if noise > 0.0:
            spacing = np.sqrt(truth.get_surface_area() / count)
            positions = positions + np.random.normal(0.0, noise * spacing, positions.shape)
        positions = positions.astype(np.float32)
        normals = np.asarray(cloud.normals, dtype=np.float64)
        normals /= np.linalg.norm(normals, axis=1, keepdims=True)
        box = np.concatenate([positions.min(axis=0), positions.max(axis=0)])
        diagonal = float(np.linalg.norm(box[3:] - box[:3]))

        true_file = os.path.join(work, name + "_true.pts")
        write_points(true_file, positions, normals)
        mesh, _, _ = reconstruct(bin_dir, work, name + "_true", true_file)
        print("| %s | true | 100%% | 100%% | 100%% | - | %.3f |" % (
            name, surface_distance(mesh, truth, diagonal)))

        bare_file = os.path.join(work, name + "_bare.pts")
        write_points(bare_file, positions, np.zeros_like(positions))
        mesh, kept, _ = reconstruct(bin_dir, work, name + "_ours", bare_file)
        _, sorted_positions, sorted_normals = read_points(os.path.join(kept, "points.pts"))
        ours = in_original_order(positions, turn_back(sorted_positions, box),
                                 turn_back(sorted_normals, box))
        held, seconds = window_share(kept, count)
        shutil.rmtree(kept)
        signed, either, unsigned = angle_shares(ours, normals)
        print("| %s | cloudnormals (window: %.1f%% of the points) | %.1f%% | %.1f%% | %.1f%% | %.2f |"
              " %.3f |" % (name, 100 * held, 100 * signed, 100 * either, 100 * unsigned, seconds,
                 surface_distance(mesh, truth, diagonal)))

        estimated = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(positions.astype(np.float64)))
        started = time.monotonic()
        estimated.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(NEIGHBOURS))
        estimated.orient_normals_consistent_tangent_plane(NEIGHBOURS)
        seconds = time.monotonic() - started
        theirs = np.asarray(estimated.normals)
        signed, either, unsigned = angle_shares(theirs, normals)
        peer_file = os.path.join(work, name + "_open3d.pts")
        write_points(peer_file, positions, theirs)
        mesh, _, _ = reconstruct(bin_dir, work, name + "_open3d", peer_file)
        print("| %s | Open3D | %.1f%% | %.1f%% | %.1f%% | %.2f | %.3f |" % (
            name, 100 * signed, 100 * either, 100 * unsigned, seconds,
            surface_distance(mesh, truth, diagonal)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
