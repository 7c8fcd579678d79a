#!/usr/bin/env python3
"""Lists the includes between the folders of a library's source tree and the
folders that include each other in a cycle, with every include that closes
one: a cycle is an arrow pointing up, against the layering its README gives.
Only includes of headers that exist in the tree count (a library's
`containers/` and another's are not the same folder). Exits 1 on a cycle.

  scripts/folder-includes.py <source dir> [--all]   (--all: every folder edge)
"""
import argparse
import collections
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def folder_edges(root):
    folders = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    edges = collections.defaultdict(list)
    for directory, _, files in os.walk(root):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(directory, name)
            source = os.path.relpath(path, root)
            own = source.split('/')[0]
            with open(path, encoding='utf-8', errors='replace') as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1).split('/')[0]
                    if (target in folders and target != own and
                            os.path.exists(os.path.join(root, match.group(1)))):
                        edges[(own, target)].append(f'{source}:{number} -> {match.group(1)}')
    return folders, edges


def cycles(folders, edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    graph = collections.defaultdict(set)
    for source, target in edges:
        graph[source].add(target)
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in graph[node]:
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for folder in sorted(folders):
        if folder not in index:
            visit(folder)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('root')
    parser.add_argument('--all', action='store_true')
    args = parser.parse_args()
    folders, edges = folder_edges(args.root)
    if args.all:
        for (source, target), lines in sorted(edges.items()):
            print(f'{source} -> {target}: {len(lines)}')
    found = cycles(folders, edges)
    for component in found:
        print('folders in a cycle:', ' '.join(component))
        for (source, target), lines in sorted(edges.items()):
            if source in component and target in component:
                print(f'  {source} -> {target}')
                for line in lines:
                    print('    ' + line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
