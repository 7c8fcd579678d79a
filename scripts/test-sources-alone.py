#!/usr/bin/env python3
"""Compiles test sources one at a time, syntax only, with the flags of their
program in a configured build: what a unity batch of the test build hides (a
missing include, a name another file of the batch defines) fails here.

By default only the test sources changed since the merge base with the base
branch (TVX_BASE, "main" when unset), and those that include a changed test
header; --all takes every test source of the build, and sources named after
the build folder only those.

  scripts/test-sources-alone.py <build dir> [--all | sources...] [-j N]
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


def changed_test_files(base):
    merge_base = merge_base_with(base)
    print(f'test-sources-alone: test sources changed since {merge_base[:12]}')
    names = git('diff', '--name-only', merge_base).split()
    names += git('ls-files', '--others', '--exclude-standard').split()
    return {os.path.abspath(n) for n in names if TEST_DIR.search(n) and os.path.exists(n)}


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


def syntax_command(entry, compiled, source):
    words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    command = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if word in ('-c', '-MD', '-MMD'):
            continue
        if os.path.normpath(os.path.join(entry['directory'], word)) == compiled:
            continue
        command.append(word)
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
    sources = sources_of_build(build)
    tests = {s for s in sources if TEST_DIR.search(os.path.relpath(s)) and s.endswith('.cpp')}
    if args.sources:
        wanted = named & tests
    elif args.all:
        wanted = tests
    else:
        changed = changed_test_files(os.environ.get('TVX_BASE', 'main'))
        headers = {os.path.basename(c) for c in changed if c.endswith('.h')}
        wanted = {s for s in tests if s in changed}
        if headers:
            for source in tests - wanted:
                with open(source, errors='replace') as f:
                    if any(os.path.basename(i) in headers for i in INCLUDE.findall(f.read())):
                        wanted.add(source)
    print(f'test-sources-alone: {len(wanted)} test sources, each on its own')
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        jobs = [pool.submit(compile_alone, *sources[s], s) for s in sorted(wanted)]
        for job in concurrent.futures.as_completed(jobs):
            source, rc, output = job.result()
            if rc != 0:
                failed += 1
                print(f'test-sources-alone: {os.path.relpath(source)} does not compile on '
                      f'its own:\n{output}', file=sys.stderr)
    if failed:
        print(f'test-sources-alone: {failed} of {len(wanted)} failed', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
