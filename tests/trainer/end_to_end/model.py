#!/usr/bin/env python3
"""Independent model of a trainer run that continues a tree, used to check the
end-to-end goldens.

  model.py seed DIR      writes the starting node files into DIR
  model.py expect DIR    writes, into DIR, the console output, variance log and
                         node files a frozen-clock run from those files must give

The training set is the generated one (make_training_set). Everything is plain
Python doubles, with float32 steps rounded explicitly.
"""
import math
import os
import struct
import sys

SEED = 1767225600  # 2026-01-01 00:00:00 UTC, the frozen clock of the run
SX, SY, SZ, IMAGES = 160, 160, 80, 40


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


def voxel(i, x, y, z):
    offset = x + SX * (y + SY * (z + SZ * i))
    return ((offset * 2654435761) & 0xFFFFFFFF) >> 24


def direction(x, y, z):
    dx, dy, dz = 80 - x, 80 - y, 40 - z
    length = math.sqrt(dx * dx + dy * dy + dz * dz)
    if length == 0:
        return (0.0, 0.0, 0.0)
    return (dx / length, dy / length, dz / length)


def variance(samples):
    n = len(samples)
    if n == 0:
        return 0.0
    vecs = [direction(s[1], s[2], s[3]) for s in samples]
    sx = sy = sz = 0.0
    for v in vecs:
        sx += v[0]
        sy += v[1]
        sz += v[2]
    mx, my, mz = sx / n, sy / n, sz / n
    total = 0.0
    for v in vecs:
        a, b, c = v[0] - mx, v[1] - my, v[2] - mz
        total += (a * a + b * b) + c * c
    return total


def features(samples, x1, x2, y1, y2, z1, z2):
    out = []
    for (i, x, y, z) in samples:
        a = voxel(i, int(x1 * 1.0 + x), int(y1 * 1.0 + y), int(z1 * 1.0 + z))
        b = voxel(i, int(x2 * 1.0 + x), int(y2 * 1.0 + y), int(z2 * 1.0 + z))
        c = f32(float(voxel(i, x, y, z)))
        if c == 0.0:
            c = f32(0.1)
        out.append(f32(f32(float(a - b)) / c))
    return out


def partition(samples, feats, t):
    left = [s for s, f in zip(samples, feats) if f < t]
    right = [s for s, f in zip(samples, feats) if not f < t]
    return left, right


class Rand:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def __call__(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def sample_text(samples):
    text = '%d %f ' % (len(samples), variance(samples))
    for s in samples:
        text += '%d %d %d %d ' % s
    return text


_search_cache = {}


def search(samples, qvar):
    """Returns (console text, best pair or None)."""
    key = (tuple(samples), qvar)
    if key in _search_cache:
        return _search_cache[key]
    rand = Rand(SEED)
    out = []
    best = None
    for d in range(200):
        x1 = 30 - rand() % 60
        x2 = 30 - rand() % 60
        y1 = 30 - rand() % 60
        y2 = 30 - rand() % 60
        z1 = 15 - rand() % 30
        z2 = 15 - rand() % 30
        feats = features(samples, x1, x2, y1, y2, z1, z2)
        for _ in range(100):
            t = f32((4000 - rand() % 8000) / 1000.0)
            left, right = partition(samples, feats, t)
            s = f32(variance(left) + variance(right))
            if best is None:
                best = (s, d, (x1, y1, z1, x2, y2, z2), t)
            elif s < best[0]:
                best = (s, d, (x1, y1, z1, x2, y2, z2), t)
                out.append('\n%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n'
                           % ((d,) + best[2] + (t, len(left), len(right), s)))
        out.append('%d\r' % d)
    s, d, o, t = best
    feats = features(samples, o[0], o[3], o[1], o[4], o[2], o[5])
    left, right = partition(samples, feats, t)
    out.append('%3d. (%4d, %4d, %4d)  (%4d, %4d, %4d) [%5f] %7d %7d  var: %.0f\n'
               % ((d,) + o + (t, len(left), len(right), s)))
    result = (''.join(out), (o, t) if s < qvar else None)
    _search_cache[key] = result
    return result


def read_samples(text):
    fields = text.split()
    n = int(fields[0])
    qvar = float(fields[1])
    values = [int(v) for v in fields[2:2 + 4 * n]]
    return [tuple(values[4 * k:4 * k + 4]) for k in range(n)], qvar


def run(files):
    """Continues the tree in files (name -> text); returns console, log."""
    out = []
    log = []
    total = [0]

    for i in range(IMAGES):
        out.append('%d\n' % i)
    out.append('81920000 voxels are loaded\n')
    out.append('2\n')
    out.append('directions calculated...81920000 \n')

    def visit(node):
        if node + '.parameter' in files:
            out.append('%s\n' % node)
            visit(node + '0')
            visit(node + '1')
            return
        out.append(' L-- ')
        name = node + '.info'
        if name not in files:
            out.append('no info file for %s' % name)
            return
        samples, qvar = read_samples(files[name])
        total[0] += len(samples)
        out.append('%s--> nQ: %d Qvar: %s  TOTAL: %d\n' % (node, len(samples), '%g' % qvar, total[0]))
        n = len(samples)
        log.append('%d\t%d\t%f\n' % (len(node), n, qvar / n if n else float('nan')))
        mean = f32(f32(qvar) / f32(float(n))) if n else float('nan')
        if mean > 0.3 and n > 100:
            out.append(' %s need to be splitted\n' % node)
            text, found = search(samples, qvar)
            out.append(text)
            if found is None:
                out.append('no need for splitting\n')
                return
            o, t = found
            files[node + '.parameter'] = '%d %d %d %d %d %d %f' % (o + (t,))
            t = f32(float('%f' % t))
            out.append('node: %s \nparameters (%d %d %d) (%d %d %d) [%f]' % ((node,) + o + (t,)))
            feats = features(samples, o[0], o[3], o[1], o[4], o[2], o[5])
            left, right = partition(samples, feats, t)
            out.append('\nsplitted successfully \n Lcount: %d LVariance: %.3f \n Rcount: %d RVariance: %.3f'
                       % (len(left), variance(left), len(right), variance(right)))
            files[node + '0.info'] = sample_text(left)
            files[node + '1.info'] = sample_text(right)
            files.pop(name, None)
        else:
            leafcnt[0] += 1

    leafcnt = [0]
    for _ in range(50):
        leafcnt[0] = 0
        visit('0')
        out.append('LEAFCNT: %d of quillane' % leafcnt[0])
    out.append('\nended session ZIZ0\ntook 0.00 hours\n')
    return ''.join(out), ''.join(log)


def seed_files():
    rand = Rand(2024)
    mixed = []
    for _ in range(180):
        mixed.append((rand() % 6, 30 + rand() % 100, 30 + rand() % 100, 15 + rand() % 50))
    pure = [(k % 3, 30 + k % 50, 80, 40) for k in range(120)]  # all point along +x
    small = [(3, 30 + (k * 7) % 100, 30 + (k * 13) % 100, 15 + (k * 3) % 50) for k in range(100)]
    return {
        '0.parameter': '12 -3 5 -29 30 -14 0.512000',
        '01.parameter': '0 0 0 0 0 0 0.000000',
        '00.info': sample_text(mixed),
        '010.info': sample_text(pure),
        '011.info': sample_text(small),
    }


def node_listing(files):
    return ''.join('== %s\n%s\n' % (name, files[name]) for name in sorted(files))


def main():
    mode, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    files = seed_files()
    if mode == 'seed':
        for name, text in files.items():
            with open(os.path.join(target, name), 'w') as f:
                f.write(text)
        return
    console, log = run(files)
    with open(os.path.join(target, 'console.txt'), 'w', newline='') as f:
        f.write('initialized Q QL QR F DIR...\n' + console)
    with open(os.path.join(target, 'variancefile.txt'), 'w') as f:
        f.write(log)
    with open(os.path.join(target, 'nodes.txt'), 'w') as f:
        f.write(node_listing(files))


if __name__ == '__main__':
    main()
