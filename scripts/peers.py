#!/usr/bin/python3
"""Runs the in-core peers that scripts/benchmark.sh measures on a point stream file.

  peers.py open3d CLOUD.pts DEPTH OUT.ply
      screened Poisson of Open3D (scripts/quality.py's child, which loads the points)
  peers.py meshlab-input CLOUD.pts OUT.ply
      the points with unit normals as a binary PLY, the input MeshLab reads
  peers.py meshlab INPUT.ply DEPTH OUT.ply
      screened Poisson of MeshLab's command-line server (it needs an X display: $DISPLAY)

Each reconstruction prints "poisson seconds S": the time of the reconstruction alone, without
loading the points or writing the mesh.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quality  # noqa: E402  (the point loading and the Open3D child are quality.py's)

import numpy as np  # noqa: E402


def meshlab_input(cloud_path, out_path):
    positions, normals = quality.read_point_file(cloud_path)
    data = np.concatenate([positions, quality.unit(normals)], 1).astype('<f4')
    header = ('ply\nformat binary_little_endian 1.0\n'
              f'element vertex {len(data)}\n' +
              ''.join(f'property float {name}\n' for name in ('x', 'y', 'z', 'nx', 'ny', 'nz')) +
              'end_header\n')
    with open(out_path, 'wb') as out:
        out.write(header.encode('ascii'))
        out.write(data.tobytes())


# The filter's own defaults except the depth and the scale, which match Open3D's run; unit
# normals (no confidence), no cleaning pass.
MESHLAB_SCRIPT = '''<!DOCTYPE FilterScript>
<FilterScript>
 <filter name="Surface Reconstruction: Screened Poisson">
  <Param type="RichBool" value="false" name="visibleLayer"/>
  <Param type="RichInt" value="{depth}" name="depth"/>
  <Param type="RichInt" value="5" name="fullDepth"/>
  <Param type="RichInt" value="0" name="cgDepth"/>
  <Param type="RichFloat" value="1.2" name="scale"/>
  <Param type="RichFloat" value="1.5" name="samplesPerNode"/>
  <Param type="RichFloat" value="4" name="pointWeight"/>
  <Param type="RichInt" value="8" name="iters"/>
  <Param type="RichBool" value="false" name="confidence"/>
  <Param type="RichBool" value="false" name="preClean"/>
 </filter>
</FilterScript>
'''


def meshlab(input_path, depth, out_path):
    """Runs the server with its output unbuffered and times the filter by what it prints: from
    the start of the script to the filter's closing "Done" (the mesh is written after it)."""
    with tempfile.NamedTemporaryFile('w', suffix='.mlx', dir=os.path.dirname(out_path) or '.',
                                     delete=False) as script:
        script.write(MESHLAB_SCRIPT.format(depth=int(depth)))
    # A run stopped from outside (timeout signals the whole group) still removes its script.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        child = subprocess.Popen(['stdbuf', '-o0', 'meshlabserver', '-i', input_path, '-o',
                                  out_path, '-s', script.name], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        seen, start, end = b'', None, None
        while True:
            chunk = os.read(child.stdout.fileno(), 65536)
            if not chunk:
                break
            now = time.monotonic()
            # Only the tail is kept: enough to find a marker split over two reads.
            seen = seen[-64:] + chunk
            if start is None and b'Starting Script' in seen:
                start = now
                # A "Done" printed before the script started is not the filter's.
                seen = seen[seen.index(b'Starting Script'):]
            if start is not None and end is None and b'Done' in seen:
                end = now
            sys.stdout.buffer.write(chunk)
        status = child.wait()
    finally:
        os.remove(script.name)
    if status != 0 or not os.path.exists(out_path):
        sys.exit(status or 1)
    if start is not None and end is not None:
        print(f'poisson seconds {end - start:.3f}')


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == 'open3d':
        quality.poisson_main(arguments)
    elif command == 'meshlab-input':
        meshlab_input(*arguments)
    elif command == 'meshlab':
        meshlab(*arguments)
    else:
        sys.exit(f'peers.py: unknown command {command}')


if __name__ == '__main__':
    main()
