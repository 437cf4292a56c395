#!/usr/bin/python3
"""Surface accuracy of reconstruct against screened Poisson (Open3D) on the same points.

Makes the test shapes and their clouds, reconstructs each with both bases and with screened
Poisson at the same depths, and measures each surface against the true one: distances (both
ways, in units of the true surface's bounding-box diagonal), boundary and non-manifold edges,
components, wall time and peak memory. Prints a markdown report; scripts/quality.sh runs it.
"""
import argparse
import hashlib
import os
import shlex
import subprocess
import sys
import time

import numpy as np


# ---------------------------------------------------------------------------------------------
# Random draws


def generator(seed, *purpose):
    """A generator of its own for each purpose (the shape, cloud, depth, method it is drawn for).

    Its state follows from the seed and the purpose alone, never from what was drawn before, so
    a cloud or a row of distances is the same whether it is run alone or among others. The
    purpose is hashed with SHA-256 (Python's hash() changes from one run to the next)."""
    digest = hashlib.sha256('\0'.join(str(p) for p in purpose).encode()).digest()
    words = [int.from_bytes(digest[i:i + 4], 'little') for i in range(0, 16, 4)]
    return np.random.default_rng(np.random.SeedSequence([seed] + words))


# ---------------------------------------------------------------------------------------------
# Meshes


def weld(vertices, triangles):
    """One vertex per distinct position; drops triangles that collapse."""
    unique, inverse = np.unique(vertices, axis=0, return_inverse=True)
    tris = inverse.reshape(-1)[triangles]
    keep = (tris[:, 0] != tris[:, 1]) & (tris[:, 1] != tris[:, 2]) & (tris[:, 0] != tris[:, 2])
    return unique, tris[keep]


def subdivide(vertices, triangles, rounds):
    """Midpoint subdivision: every triangle into 4, rounds times (shared midpoints)."""
    for _ in range(rounds):
        edges = np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]], triangles[:, [2, 0]]])
        edges.sort(axis=1)
        unique, inverse = np.unique(edges, axis=0, return_inverse=True)
        inverse = inverse.reshape(-1)
        mids = 0.5 * (vertices[unique[:, 0]] + vertices[unique[:, 1]])
        m = len(triangles)
        base = len(vertices)
        ab, bc, ca = (inverse[:m] + base, inverse[m:2 * m] + base, inverse[2 * m:] + base)
        a, b, c = triangles[:, 0], triangles[:, 1], triangles[:, 2]
        triangles = np.concatenate([
            np.stack([a, ab, ca], 1), np.stack([ab, b, bc], 1),
            np.stack([ca, bc, c], 1), np.stack([ab, bc, ca], 1)])
        vertices = np.concatenate([vertices, mids])
    return vertices, triangles


def read_obj(path):
    vertices, faces = [], []
    with open(path) as f:
        for line in f:
            if line.startswith('v '):
                vertices.append([float(t) for t in line.split()[1:4]])
            elif line.startswith('f '):
                faces.append([int(t.split('/')[0]) - 1 for t in line.split()[1:4]])
    return np.array(vertices, dtype=np.float64), np.array(faces, dtype=np.int64)


def write_obj(path, vertices, triangles):
    with open(path, 'w') as f:
        np.savetxt(f, vertices, fmt='v %.9g %.9g %.9g')
        np.savetxt(f, triangles + 1, fmt='f %d %d %d')


def read_mesh(path):
    import open3d as o3d
    mesh = o3d.io.read_triangle_mesh(path)
    return (np.asarray(mesh.vertices, dtype=np.float64),
            np.asarray(mesh.triangles, dtype=np.int64))


def triangle_areas_normals(vertices, triangles):
    cross = np.cross(vertices[triangles[:, 1]] - vertices[triangles[:, 0]],
                     vertices[triangles[:, 2]] - vertices[triangles[:, 0]])
    doubled = np.linalg.norm(cross, axis=1)
    normals = cross / np.maximum(doubled, 1e-300)[:, None]
    return 0.5 * doubled, normals


def sample_surface(vertices, triangles, count, rng):
    """count points uniformly over the area, with the unit normals of their triangles."""
    areas, normals = triangle_areas_normals(vertices, triangles)
    chosen = rng.choice(len(triangles), size=count, p=areas / areas.sum())
    r1 = np.sqrt(rng.random(count))
    r2 = rng.random(count)
    a, b, c = (vertices[triangles[chosen, i]] for i in range(3))
    points = (1 - r1)[:, None] * a + (r1 * (1 - r2))[:, None] * b + (r1 * r2)[:, None] * c
    return points, normals[chosen]


def mesh_statistics(vertices, triangles):
    """Boundary edges, non-manifold edges and connected components (by shared vertices)."""
    if len(triangles) == 0:
        return 0, 0, 0
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components
    vertices, triangles = weld(vertices, triangles)
    edges = np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]], triangles[:, [2, 0]]])
    edges.sort(axis=1)
    unique, counts = np.unique(edges, axis=0, return_counts=True)
    n = len(vertices)
    graph = coo_matrix((np.ones(len(unique)), (unique[:, 0], unique[:, 1])), shape=(n, n))
    _, labels = connected_components(graph, directed=False)
    used = np.unique(triangles)
    return int((counts == 1).sum()), int((counts > 2).sum()), len(np.unique(labels[used]))


# ---------------------------------------------------------------------------------------------
# Shapes: each a closed (or, for the height field, open) true surface as an indexed mesh.


def meshgen_mesh(bin_dir, work, shape, triangles):
    path = os.path.join(work, f'{shape}_{triangles}.obj')
    if not os.path.exists(path):
        subprocess.run([os.path.join(bin_dir, 'meshgen'), 'obj', shape, str(triangles), path],
                       check=True, stdout=subprocess.DEVNULL)
    return read_obj(path)


def height_field(cells):
    """A 100 m by 100 m terrain with +-1.5 m relief, open."""
    xs = np.linspace(0.0, 100.0, cells + 1)
    x, y = np.meshgrid(xs, xs, indexing='ij')
    z = (0.8 * np.sin(x / 9.0) * np.cos(y / 13.0) + 0.5 * np.sin((x + 2 * y) / 5.0) +
         0.2 * np.cos(x / 2.3 - y / 3.1))
    z *= 1.5 / np.abs(z).max()
    vertices = np.stack([x.ravel(), y.ravel(), z.ravel()], 1)
    idx = np.arange((cells + 1) ** 2).reshape(cells + 1, cells + 1)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    return vertices, triangles


def bunched_sphere(bin_dir, work, triangles):
    """meshgen's sphere with its vertices slid towards one pole along the meridians: the same
    closed surface, triangles about 100 times larger by area near one pole than the other."""
    vertices, tris = meshgen_mesh(bin_dir, work, 'sphere', triangles)
    theta = np.arccos(np.clip(vertices[:, 2], -1, 1))
    phi = np.arctan2(vertices[:, 1], vertices[:, 0])
    t = theta / np.pi
    theta2 = np.pi * t ** 2.2
    out = np.stack([np.sin(theta2) * np.cos(phi), np.sin(theta2) * np.sin(phi), np.cos(theta2)], 1)
    return out, tris


def bunched_torus(bin_dir, work, triangles):
    """meshgen's torus with its vertices slid around the axis: triangles about 30 times larger
    by area on one side than on the other."""
    vertices, tris = meshgen_mesh(bin_dir, work, 'torus', triangles)
    u = np.arctan2(vertices[:, 1], vertices[:, 0])
    radius = np.hypot(vertices[:, 0], vertices[:, 1])
    u2 = u + 0.85 * np.sin(u)
    return np.stack([radius * np.cos(u2), radius * np.sin(u2), vertices[:, 2]], 1), tris


def thin_lens(bin_dir, work, triangles):
    """meshgen's sphere flattened to a lens 50 times wider than thick (thin parts)."""
    vertices, tris = meshgen_mesh(bin_dir, work, 'sphere', triangles)
    return vertices * np.array([1.0, 1.0, 0.04]), tris


def duck(work):
    """The Collada duck of the test-model package, as one closed mesh, each triangle split
    into 64 by three rounds of midpoint subdivision."""
    source = '/usr/share/assimp/models/Collada/duck.dae'
    ply = os.path.join(work, 'duck_assimp.ply')
    if not os.path.exists(ply):
        subprocess.run(['assimp', 'export', source, ply, '-ptv', '-jiv', '-tri'], check=True,
                       stdout=subprocess.DEVNULL, cwd=work)
    vertices, triangles = read_mesh(ply)
    vertices, triangles = weld(vertices, triangles)
    return subdivide(vertices, triangles, 3)


# ---------------------------------------------------------------------------------------------
# Clouds of a shape


def unit(v):
    return v / np.maximum(np.linalg.norm(v, axis=1), 1e-300)[:, None]


def make_cloud(kind, vertices, triangles, count, rng):
    """Points and unit normals of one cloud kind (mesh clouds are made by meshcloud instead)."""
    lo, hi = vertices.min(0), vertices.max(0)
    diagonal = np.linalg.norm(hi - lo)
    if kind == 'uniform':
        return sample_surface(vertices, triangles, count, rng)
    if kind == 'half-dense':
        # The half of lower x ten times as dense as the other, count points in all.
        points, normals = sample_surface(vertices, triangles, 4 * count, rng)
        dense = points[:, 0] < 0.5 * (lo[0] + hi[0])
        keep = np.where(dense, rng.random(len(points)) < 10.0 / 11.0 * 0.5,
                        rng.random(len(points)) < 1.0 / 11.0 * 0.5)
        return points[keep], normals[keep]
    if kind == 'noisy':
        points, normals = sample_surface(vertices, triangles, count, rng)
        points = points + rng.normal(0.0, 0.001 * diagonal, points.shape)
        normals = unit(normals + rng.normal(0.0, 0.1, normals.shape))
        return points, normals
    if kind == 'outliers':
        points, normals = sample_surface(vertices, triangles, count, rng)
        extra = int(0.03 * count)
        margin = 0.05 * (hi - lo)
        wild = lo - margin + rng.random((extra, 3)) * (hi - lo + 2 * margin)
        return (np.concatenate([points, wild]),
                np.concatenate([normals, unit(rng.normal(size=(extra, 3)))]))
    raise ValueError(kind)


def write_xyzn(path, points, normals):
    np.savetxt(path, np.concatenate([points, normals], 1), fmt='%.9g')


def read_xyzn(path):
    data = np.loadtxt(path, dtype=np.float64)
    return data[:, :3], unit(data[:, 3:6])




def read_point_file(path):
    """Positions and normals of a point stream file: a 28-byte header, then 24-byte records."""
    with open(path, 'rb') as f:
        f.seek(28)
        data = np.frombuffer(f.read(), dtype='<f4').reshape(-1, 6).astype(np.float64)
    # Records are normal then position, the order the point files of the suite use.
    return data[:, 3:6], data[:, 0:3]


# ---------------------------------------------------------------------------------------------
# Running the reconstructions


def timed(command, log, cwd=None, env=None, timeout=900):
    """Runs command under /usr/bin/time -v; returns (status, wall seconds, peak MiB)."""
    report = log + '.time'
    start = time.monotonic()
    with open(log, 'w') as out:
        try:
            status = subprocess.run(['/usr/bin/time', '-v', '-o', report] + command, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=cwd, env=env,
                                    timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return 124, float('nan'), float('nan')
    wall = time.monotonic() - start
    peak = float('nan')
    with open(report) as f:
        for line in f:
            if 'Maximum resident set size' in line:
                peak = int(line.split(':')[1]) / 1024.0
    return status, wall, peak


def poisson_main(arguments):
    """Child process: screened Poisson of an .xyzn or .pts cloud at one depth; prints its seconds."""
    import open3d as o3d
    cloud_path, depth, out_path = arguments[0], int(arguments[1]), arguments[2]
    if cloud_path.endswith('.xyzn'):
        points, normals = read_xyzn(cloud_path)
    elif cloud_path.endswith('.pts'):
        points, normals = read_point_file(cloud_path)
    else:
        points, normals = np.load(cloud_path).values()
    pcd = o3d.geometry.PointCloud()
    pcd.points = o3d.utility.Vector3dVector(points)
    pcd.normals = o3d.utility.Vector3dVector(unit(normals))
    start = time.monotonic()
    mesh, _ = o3d.geometry.TriangleMesh.create_from_point_cloud_poisson(
        pcd, depth=depth, scale=1.2, linear_fit=False)
    seconds = time.monotonic() - start
    o3d.io.write_triangle_mesh(out_path, mesh)
    print(f'poisson seconds {seconds:.3f}')


# ---------------------------------------------------------------------------------------------
# Measuring a surface against the true one


class TrueSurface:
    def __init__(self, vertices, triangles, samples, rng):
        """Samples the true surface once with rng; each distance query brings its own."""
        import open3d as o3d
        self.vertices, self.triangles = vertices, triangles
        self.diagonal = float(np.linalg.norm(vertices.max(0) - vertices.min(0)))
        self.scene = o3d.t.geometry.RaycastingScene()
        self.scene.add_triangles(o3d.core.Tensor(vertices.astype(np.float32)),
                                 o3d.core.Tensor(triangles.astype(np.uint32)))
        self.samples, _ = sample_surface(vertices, triangles, samples, rng)
        self.sample_count = samples

    def distances(self, vertices, triangles, rng):
        """(mean, p95, max) of the symmetric distance in diagonals, or None without surface.

        rng samples the reconstruction."""
        import open3d as o3d
        if len(triangles) == 0:
            return None
        areas, _ = triangle_areas_normals(vertices, triangles)
        if areas.sum() <= 0:
            return None
        # Triangles of no area add no surface, and the distance queries trip over them.
        triangles = triangles[areas > 1e-12 * areas.max()]
        scene = o3d.t.geometry.RaycastingScene()
        scene.add_triangles(o3d.core.Tensor(vertices.astype(np.float32)),
                            o3d.core.Tensor(triangles.astype(np.uint32)))
        to_truth_points, _ = sample_surface(vertices, triangles, self.sample_count, rng)
        to_truth = self.scene.compute_distance(
            o3d.core.Tensor(to_truth_points.astype(np.float32))).numpy()
        from_truth = scene.compute_distance(
            o3d.core.Tensor(self.samples.astype(np.float32))).numpy()
        both = np.concatenate([to_truth, from_truth]) / self.diagonal
        mean = 0.5 * (to_truth.mean() + from_truth.mean()) / self.diagonal
        return mean, float(np.percentile(both, 95)), float(both.max())


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--quick', action='store_true')
    parser.add_argument('--depths', default='7 8 9')
    parser.add_argument('--shapes', default='')
    parser.add_argument('--no-poisson', action='store_true')
    parser.add_argument('--seed', type=int, default=12345,
                        help='seed of every random draw: each cloud and each set of distance '
                             'samples has a generator of its own from this seed and what it is '
                             'drawn for (default 12345)')
    parser.add_argument('--clouds', default='',
                        help='comma-separated cloud kinds to run (default: every kind of a shape)')
    parser.add_argument('--variant', action='append', default=[],
                        help='LABEL=OPTIONS: extra reconstruct runs with these options (--name '
                             'ones are reconstruct\'s, name value pairs slabwave\'s)')
    parser.add_argument('--no-default', action='store_true',
                        help='leave out the runs with reconstruct\'s own choice')
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.work = os.path.abspath(args.work)

    os.makedirs(args.work, exist_ok=True)
    quick = args.quick
    depths = [int(d) for d in args.depths.split()]
    scale = 0.4 if quick else 1.0
    samples = 30000 if quick else 100000
    cloud_points = int(200000 * scale)

    # name: (maker, cloud kinds, is closed)
    shapes = {
        'height field': (lambda: height_field(int(300 * np.sqrt(scale))),
                         ['mesh', 'uniform', 'noisy'], False),
        'bunched sphere': (lambda: bunched_sphere(args.bin, args.work, int(100000 * scale)),
                           ['mesh', 'uniform'], True),
        'bunched torus': (lambda: bunched_torus(args.bin, args.work, int(100000 * scale)),
                          ['mesh', 'half-dense', 'noisy', 'outliers'], True),
        'thin lens': (lambda: thin_lens(args.bin, args.work, int(100000 * scale)),
                      ['mesh', 'uniform'], True),
        'duck': (lambda: duck(args.work),
                 ['mesh', 'uniform', 'half-dense', 'noisy', 'outliers'], True),
    }
    chosen = [s.strip() for s in args.shapes.split(',') if s.strip()] or list(shapes)
    if quick and not args.shapes:
        chosen = ['height field', 'duck']
    methods = [] if args.no_default else [('slabwave', [])]
    for variant in args.variant:
        label, _, options = variant.partition('=')
        methods.append((label, shlex.split(options)))
    # Options of reconstruct itself (--name, with a value for those that take one) go before
    # the input, slabwave's name value pairs after it.
    def split_options(options):
        own, pairs, i = [], [], 0
        while i < len(options):
            if options[i].startswith('--'):
                takes_value = options[i] in ('--min-piece', '--threads')
                own += options[i:i + 1 + takes_value]
                i += 1 + takes_value
            else:
                pairs.append(options[i])
                i += 1
        return own, pairs

    print('| shape | cloud | points | method | depth | mean | p95 | max | boundary | '
          'non-manifold | components | time s | peak MiB |')
    print('|---|---|---|---|---|---|---|---|---|---|---|---|---|')
    sys.stdout.flush()
    for name in chosen:
        maker, kinds, closed = shapes[name]
        vertices, triangles = maker()
        vertices, triangles = weld(vertices, triangles)
        b, n, c = mesh_statistics(vertices, triangles)
        print(f'<!-- {name}: {len(triangles)} triangles, boundary {b}, non-manifold {n}, '
              f'components {c} -->', file=sys.stderr)
        truth = TrueSurface(vertices, triangles, samples,
                            generator(args.seed, 'true surface', name))
        slug = name.replace(' ', '_')
        mesh_obj = os.path.join(args.work, f'{slug}.obj')
        write_obj(mesh_obj, vertices, triangles)
        wanted = [k.strip() for k in args.clouds.split(',') if k.strip()]
        for kind in kinds:
            if wanted and kind not in wanted:
                continue
            if kind == 'mesh':
                cloud = mesh_obj
                # Screened Poisson gets the same points meshcloud makes, with unit normals.
                subprocess.run([os.path.join(args.bin, 'meshcloud'), mesh_obj], check=True,
                               stdout=subprocess.DEVNULL)
                positions, normals = read_point_file(os.path.join(args.work, f'{slug}.pts'))
                poisson_cloud = os.path.join(args.work, f'{slug}_mesh.xyzn')
                write_xyzn(poisson_cloud, positions, unit(normals))
            else:
                positions, normals = make_cloud(kind, vertices, triangles, cloud_points,
                                                generator(args.seed, 'cloud', name, kind))
                cloud = os.path.join(args.work, f'{slug}_{kind}.xyzn')
                write_xyzn(cloud, positions, normals)
                poisson_cloud = cloud
            count = len(positions)
            runs = []
            for depth in depths:
                for label, options in methods:
                    for wavelet in ('haar', 'daub4'):
                        out = os.path.join(args.work, f'out_{slug}_{kind}_{label}_{wavelet}_{depth}.ply')
                        own, pairs = split_options(options)
                        command = ([os.path.join(args.bin, 'reconstruct')] + own +
                                   ['-o', out, cloud, 'depth', str(depth), 'wavelet', wavelet] +
                                   pairs)
                        runs.append((f'{label} {wavelet}', depth, command, out, None))
                if not args.no_poisson:
                    out = os.path.join(args.work, f'out_{slug}_{kind}_poisson_{depth}.ply')
                    # One thread: OMP_NUM_THREADS alone does not hold Open3D's workers, whose
                    # waiting spins take minutes on a loaded machine; one CPU does.
                    cpu = str(max(os.sched_getaffinity(0)))
                    command = ['taskset', '-c', cpu, sys.executable, os.path.abspath(__file__),
                               '--poisson-child', poisson_cloud, str(depth), out]
                    runs.append(('screened Poisson', depth, command, out, '1'))
            for label, depth, command, out, threads in runs:
                env = dict(os.environ)
                if threads:
                    env['OMP_NUM_THREADS'] = threads
                log = out + '.log'
                if os.path.exists(out):
                    os.remove(out)
                status, wall, peak = timed(command, log, cwd=args.work, env=env)
                if threads:
                    with open(log) as f:
                        for line in f:
                            if line.startswith('poisson seconds'):
                                wall = float(line.split()[2])
                cells = ['-'] * 6
                if status == 0 and os.path.exists(out):
                    v, t = read_mesh(out)
                    measured = truth.distances(
                        v, t, generator(args.seed, 'distances', name, kind, depth, label))
                    b, n, c = mesh_statistics(v, t)
                    if measured is not None:
                        cells[0:3] = [f'{x * 1e3:.3f}' for x in measured]
                    cells[3:6] = [str(b), str(n), str(c)]
                else:
                    cells[0] = f'failed ({status})'
                print(f'| {name} | {kind} | {count} | {label} | {depth} | ' + ' | '.join(cells) +
                      f' | {wall:.2f} | {peak:.0f} |')
                sys.stdout.flush()


if __name__ == '__main__':
    if len(sys.argv) > 1 and sys.argv[1] == '--poisson-child':
        poisson_main(sys.argv[2:])
    else:
        main()
