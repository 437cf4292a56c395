#!/usr/bin/python3
"""Renders a triangle mesh (PLY or OBJ) to a PNG picture: flat Lambert shading, fixed view.

usage: render_mesh.py MESH OUT.png [--size PIXELS] [--view ELEVATION AZIMUTH]

MESH is a PLY file (binary little-endian or ASCII; vertex x, y, z and a face list) or an OBJ
file (v and f lines; polygons are split into fans, negative indices count back). The camera
looks at the centre of the mesh from elevation 20 and azimuth -60 degrees unless --view gives
others; the light comes from over the viewer's left shoulder and both sides of a face are lit
alike, so the picture does not depend on the mesh's orientation.

Needs numpy and matplotlib (Debian: python3-matplotlib, installed by `scripts/install_deps.sh render`).
The interpreter line names the system's python3 because that is the one Debian's packages are
installed for; run it as `python3 scripts/render_mesh.py ...` to use another that has them.
"""

import argparse
import os
import sys

import numpy as np


class MeshError(Exception):
    pass


PLY_TYPES = {
    "char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1",
    "short": "i2", "int16": "i2", "ushort": "u2", "uint16": "u2",
    "int": "i4", "int32": "i4", "uint": "u4", "uint32": "u4",
    "float": "f4", "float32": "f4", "double": "f8", "float64": "f8",
}


def read_ply_header(data, name):
    end = data.find(b"end_header\n")
    if not data.startswith(b"ply\n") or end < 0:
        raise MeshError(f"{name} is not a PLY file (no ply / end_header lines)")
    lines = data[:end].decode("ascii", "replace").splitlines()
    body = end + len(b"end_header\n")
    fmt = None
    elements = []  # (name, count, [(property, type) or (property, (count type, item type))])
    for line in lines[1:]:
        words = line.split()
        if not words or words[0] in ("comment", "obj_info"):
            continue
        if words[0] == "format":
            fmt = words[1]
        elif words[0] == "element":
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property" and elements:
            if words[1] == "list":
                elements[-1][2].append((words[4], (PLY_TYPES[words[2]], PLY_TYPES[words[3]])))
            else:
                elements[-1][2].append((words[2], PLY_TYPES[words[1]]))
    if fmt not in ("binary_little_endian", "ascii"):
        raise MeshError(f"{name}: PLY format {fmt} is not supported")
    return fmt, elements, body


def read_binary_element(data, at, count, properties, name):
    """Reads one element block; returns (dict of arrays, position after it)."""
    if all(not isinstance(kind, tuple) for _, kind in properties):
        dtype = np.dtype([(p, "<" + kind) for p, kind in properties])
        size = dtype.itemsize * count
        if at + size > len(data):
            raise MeshError(f"{name} is cut short")
        block = np.frombuffer(data, dtype=dtype, count=count, offset=at)
        return {p: block[p] for p, _ in properties}, at + size
    # A face element of one list property whose lists all hold three items reads as one block.
    if len(properties) == 1 and count > 0:
        p, (count_type, item_type) = properties[0]
        dtype = np.dtype([("n", "<" + count_type), ("i", "<" + item_type, 3)])
        if at + dtype.itemsize * count <= len(data):
            block = np.frombuffer(data, dtype=dtype, count=count, offset=at)
            if np.all(block["n"] == 3):
                return {p: [tuple(row) for row in block["i"]]}, at + dtype.itemsize * count
    values = {p: [] for p, _ in properties}
    for _ in range(count):
        for p, kind in properties:
            if isinstance(kind, tuple):
                n = np.frombuffer(data, dtype="<" + kind[0], count=1, offset=at)[0]
                at += np.dtype(kind[0]).itemsize
                items = np.frombuffer(data, dtype="<" + kind[1], count=int(n), offset=at)
                at += items.nbytes
                values[p].append(tuple(items))
            else:
                values[p].append(np.frombuffer(data, dtype="<" + kind, count=1, offset=at)[0])
                at += np.dtype(kind).itemsize
    return values, at


def read_ply(name):
    with open(name, "rb") as f:
        data = f.read()
    fmt, elements, at = read_ply_header(data, name)
    words = data[at:].split() if fmt == "ascii" else None
    word_at = 0
    vertices, faces = None, []
    for element, count, properties in elements:
        if fmt == "binary_little_endian":
            values, at = read_binary_element(data, at, count, properties, name)
        else:
            values = {p: [] for p, _ in properties}
            for _ in range(count):
                for p, kind in properties:
                    if isinstance(kind, tuple):
                        n = int(words[word_at])
                        values[p].append(tuple(int(w) for w in words[word_at + 1:word_at + 1 + n]))
                        word_at += 1 + n
                    else:
                        values[p].append(float(words[word_at]))
                        word_at += 1
        if element == "vertex":
            vertices = np.column_stack([np.asarray(values[a], dtype=float) for a in "xyz"])
        elif element == "face":
            lists = [p for p, kind in properties if isinstance(kind, tuple)]
            if lists:
                faces = values[lists[0]]
    if vertices is None:
        raise MeshError(f"{name} has no vertex element")
    return vertices, faces


def read_obj(name):
    vertices, faces = [], []
    with open(name, "r", encoding="utf-8", errors="replace") as f:
        for line in f:
            words = line.split()
            if len(words) >= 4 and words[0] == "v":
                vertices.append([float(w) for w in words[1:4]])
            elif len(words) >= 4 and words[0] == "f":
                face = []
                for w in words[1:]:
                    i = int(w.split("/")[0])
                    face.append(i - 1 if i > 0 else len(vertices) + i)
                faces.append(tuple(face))
    return np.asarray(vertices, dtype=float).reshape(-1, 3), faces


def triangles_of(faces, vertex_count, name):
    """Splits every polygon into a fan of triangles; checks every index."""
    triangles = [(f[0], f[k], f[k + 1]) for f in faces for k in range(1, len(f) - 1)]
    result = np.asarray(triangles, dtype=np.int64).reshape(-1, 3)
    if result.size and (result.min() < 0 or result.max() >= vertex_count):
        raise MeshError(f"{name}: a face refers to a vertex that the file does not have")
    return result


def shade(corners, light, base):
    """Flat Lambert colour per triangle: ambient plus diffuse, lit the same from both sides."""
    normals = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
    lengths = np.linalg.norm(normals, axis=1)
    lengths[lengths == 0] = 1
    diffuse = np.abs(normals @ light) / lengths
    intensity = 0.25 + 0.75 * diffuse
    return np.column_stack([np.outer(intensity, base), np.ones(len(corners))])


def render(vertices, triangles, out, size, elevation, azimuth):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection

    dpi = 100
    figure = plt.figure(figsize=(size / dpi, size / dpi), dpi=dpi)
    axes = figure.add_subplot(projection="3d")
    axes.view_init(elev=elevation, azim=azimuth)
    corners = vertices[triangles]
    # Light from the viewer's direction, turned a little up and to the left.
    e, a = np.radians(elevation + 25), np.radians(azimuth - 30)
    light = np.array([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)])
    colours = shade(corners, light, np.array([0.75, 0.78, 0.85]))
    axes.add_collection3d(Poly3DCollection(corners, facecolors=colours, edgecolors="none"))
    low, high = vertices.min(axis=0), vertices.max(axis=0)
    centre, half = (low + high) / 2, max((high - low).max() / 2, 1e-12)
    axes.set_xlim(centre[0] - half, centre[0] + half)
    axes.set_ylim(centre[1] - half, centre[1] + half)
    axes.set_zlim(centre[2] - half, centre[2] + half)
    axes.set_box_aspect((1, 1, 1))
    axes.set_axis_off()
    figure.subplots_adjust(left=0, right=1, bottom=0, top=1)
    # The picture appears under its name only once it is completely written.
    partial = f"{out}.partial-{os.getpid()}"
    try:
        figure.savefig(partial, dpi=dpi, facecolor="white", format="png")
        os.replace(partial, out)
    finally:
        plt.close(figure)
        if os.path.exists(partial):
            os.remove(partial)


def main():
    parser = argparse.ArgumentParser(description="Renders a PLY or OBJ mesh to a PNG picture.")
    parser.add_argument("mesh")
    parser.add_argument("out")
    parser.add_argument("--size", type=int, default=800, help="picture width and height")
    parser.add_argument("--view", type=float, nargs=2, default=(20.0, -60.0),
                        metavar=("ELEVATION", "AZIMUTH"), help="camera angles in degrees")
    args = parser.parse_args()
    try:
        if args.mesh.lower().endswith(".obj"):
            vertices, faces = read_obj(args.mesh)
        else:
            vertices, faces = read_ply(args.mesh)
        triangles = triangles_of(faces, len(vertices), args.mesh)
        if len(triangles) == 0:
            raise MeshError(f"{args.mesh} has no triangles to draw")
        render(vertices, triangles, args.out, args.size, *args.view)
    except (OSError, ValueError, KeyError, IndexError, MeshError) as error:
        print(f"render_mesh: {error}", file=sys.stderr)
        return 1
    print(f"rendered {len(triangles)} triangles to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
