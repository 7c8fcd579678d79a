#!/usr/bin/env python3
"""Compiles sources one at a time, syntax only, with the flags of their target
in a configured build but without its precompiled header: what a unity batch
of the test build hides (a missing include, a name another file of the batch
defines) and what a precompiled header hides (a missing include) fails here.

By default only the sources changed since the merge base with the base branch
(TVX_BASE, "main" when unset), the test sources that include a changed test
header, and each changed header of the tree, compiled alone with the flags of
a source beside it; --all takes every source of the build, and sources named
after the build folder only those.

  scripts/sources-alone.py <build dir> [--all | sources...] [-j N]
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

TEST_DIR = re.compile(r'(^|/)test/')
SOURCE = re.compile(r'\.(c|cc|cpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def git(*args):
    return subprocess.run(['git', *args], check=True, capture_output=True,
                          text=True).stdout


def merge_base_with(base):
    """The merge base with base; without that branch (a checkout of one
    commit), the commit before HEAD."""
    for ref in (base, 'HEAD~1'):
        found = subprocess.run(['git', 'merge-base', 'HEAD', ref], capture_output=True,
                               text=True)
        if found.returncode == 0:
            return found.stdout.strip()
    return 'HEAD'


def changed_files(base):
    merge_base = merge_base_with(base)
    print(f'sources-alone: sources changed since {merge_base[:12]}')
    names = git('diff', '--name-only', merge_base).split()
    names += git('ls-files', '--others', '--exclude-standard').split()
    return {os.path.abspath(n) for n in names if os.path.exists(n)}


def sources_of_build(build):
    """Each compiled source of the build: its command entry, read through the
    unity batches, which include their sources by a relative path."""
    with open(os.path.join(build, 'compile_commands.json')) as f:
        entries = json.load(f)
    sources = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry['directory'], entry['file']))
        if re.search(r'_unity/batch_\d+\.cpp$', path):
            with open(path) as batch:
                for included in INCLUDE.findall(batch.read()):
                    source = os.path.normpath(os.path.join(os.path.dirname(path), included))
                    sources[source] = (entry, path)
        else:
            sources[path] = (entry, path)
    return sources


def includers(sources, headers):
    """Each header with the command of the first source that includes it: its
    include paths are the ones the header is written for (a shared test
    header's neighbours may be of another target)."""
    names = {os.path.basename(h) for h in headers}
    result = {}
    for source, found in sorted(sources.items()):
        with open(source, errors='replace') as f:
            included = [i for i in INCLUDE.findall(f.read()) if os.path.basename(i) in names]
        for name in included:
            for header in headers:
                if header not in result and header.endswith(os.sep + os.path.normpath(name)):
                    result[header] = found
    return result


def header_entries(sources, headers):
    """Each header with the command of a source that includes it, else of a
    source of the nearest folder at or above its own that has one, or None."""
    by_folder = {}
    for source, found in sorted(sources.items()):
        by_folder.setdefault(os.path.dirname(source), found)
    result = includers(sources, headers)
    for header in headers - result.keys():
        folder = os.path.dirname(header)
        while folder not in by_folder and len(folder) > 1:
            folder = os.path.dirname(folder)
        if folder in by_folder:
            result[header] = by_folder[folder]
    return result


def syntax_command(entry, compiled, source):
    words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    command = []
    skip = 0
    for at, word in enumerate(words):
        if skip:
            skip -= 1
            continue
        if word in ('-o', '-MF', '-MT', '-MQ', '-include'):
            skip = 1
            continue
        # clang's form of the precompiled header: -Xclang -include-pch -Xclang <file>
        if word == '-Xclang' and words[at + 1:at + 2] in (['-include-pch'], ['-include']):
            skip = 3
            continue
        if word in ('-c', '-MD', '-MMD', '-Winvalid-pch'):
            continue
        if os.path.normpath(os.path.join(entry['directory'], word)) == compiled:
            continue
        command.append(word)
    if source.endswith('.h'):
        language = 'c' if compiled.endswith('.c') else 'c++'
        return command + ['-fsyntax-only', '-x', language, source]
    return command + ['-fsyntax-only', source]


def compile_alone(entry, compiled, source):
    done = subprocess.run(syntax_command(entry, compiled, source), cwd=entry['directory'],
                          capture_output=True, text=True)
    return source, done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build')
    parser.add_argument('sources', nargs='*')
    parser.add_argument('--all', action='store_true')
    parser.add_argument('-j', type=int, default=os.cpu_count())
    args = parser.parse_args()
    named = {os.path.abspath(s) for s in args.sources}
    build = os.path.abspath(args.build)
    os.chdir(subprocess.run(['git', 'rev-parse', '--show-toplevel'], check=True,
                            capture_output=True, text=True).stdout.strip())
    root = os.getcwd()
    sources = {s: found for s, found in sources_of_build(build).items()
               if SOURCE.search(s) and s.startswith(root + os.sep) and
               not s.startswith(build + os.sep)}
    tests = {s for s in sources if TEST_DIR.search(os.path.relpath(s))}
    if args.sources:
        wanted = named & set(sources)
    elif args.all:
        wanted = set(sources)
    else:
        changed = changed_files(os.environ.get('TVX_BASE', 'main'))
        headers = {c for c in changed if c.endswith('.h') and not c.startswith(build + os.sep)}
        wanted = {s for s in sources if s in changed}
        test_headers = {os.path.basename(h) for h in headers if TEST_DIR.search(os.path.relpath(h))}
        if test_headers:
            for source in tests - wanted:
                with open(source, errors='replace') as f:
                    if any(os.path.basename(i) in test_headers
                           for i in INCLUDE.findall(f.read())):
                        wanted.add(source)
        sources.update(header_entries(sources, headers))
        wanted |= headers & set(sources)
    print(f'sources-alone: {len(wanted)} sources, each on its own')
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        jobs = [pool.submit(compile_alone, *sources[s], s) for s in sorted(wanted)]
        for job in concurrent.futures.as_completed(jobs):
            source, rc, output = job.result()
            if rc != 0:
                failed += 1
                print(f'sources-alone: {os.path.relpath(source)} does not compile on '
                      f'its own:\n{output}', file=sys.stderr)
    if failed:
        print(f'sources-alone: {failed} of {len(wanted)} failed', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
