"""Prints the points Open3D reads from point files: per file a line "<count>", then one line
"x y z red green blue" per point (colours -1 when the file has none)."""
import sys

import numpy as np
import open3d as o3d

for path in sys.argv[1:]:
    cloud = o3d.io.read_point_cloud(path, remove_nan_points=False, remove_infinite_points=False)
    points = np.asarray(cloud.points)
    colours = np.rint(np.asarray(cloud.colors) * 255).astype(int) if cloud.has_colors() else None
    print(len(points))
    for i, p in enumerate(points):
        c = colours[i] if colours is not None else (-1, -1, -1)
        print(repr(float(p[0])), repr(float(p[1])), repr(float(p[2])), int(c[0]), int(c[1]), int(c[2]))
