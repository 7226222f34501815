#!/usr/bin/env python3
"""The include graph between the subfolders of a program: one line per edge
(`from -> to: n includes`, with the headers), then the include cycles (the
groups of folders that reach each other).

Usage: include_graph.py [PROGRAM_FOLDER]   (default: vidcheck)
"""
import collections
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
program = sys.argv[1] if len(sys.argv) > 1 else "vidcheck"
base = os.path.join(root, program)
include = re.compile(r'^\s*#\s*include\s+"%s/([^/"]+)/([^"]+)"' % re.escape(program))

edges = collections.defaultdict(set)
folders = sorted(d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d)))
for folder in folders:
    for dirpath, _, files in os.walk(os.path.join(base, folder)):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(dirpath, name), errors="replace") as f:
                for line in f:
                    m = include.match(line)
                    if m and m.group(1) != folder:
                        edges[(folder, m.group(1))].add(f"{folder}/{name} -> {m.group(1)}/{m.group(2)}")

for (a, b) in sorted(edges):
    headers = sorted({e.split(" -> ")[1] for e in edges[(a, b)]})
    print(f"{a} -> {b}: {len(edges[(a, b)])} includes ({', '.join(headers)})")

# Strongly connected components (Tarjan): the folders of one include cycle.
graph = collections.defaultdict(set)
for a, b in edges:
    graph[a].add(b)
index, low, stack, on, groups, counter = {}, {}, [], set(), [], [0]


def visit(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on.add(v)
    for w in sorted(graph[v]):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        group = []
        while True:
            w = stack.pop()
            on.discard(w)
            group.append(w)
            if w == v:
                break
        groups.append(sorted(group))


for v in folders:
    if v not in index:
        visit(v)
cycles = [g for g in groups if len(g) > 1]
print(f"{len(edges)} edges between {len(folders)} folders; include cycles: "
      + ("; ".join("{" + ", ".join(g) + "}" for g in cycles) if cycles else "none"))
