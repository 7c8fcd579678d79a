# Sourced by the build scripts: ccache keys objects by paths relative to the
# tree and leaves the build directory out of the hash, so a second clone of the
# same tree (a CI checkout beside a developer's) reuses the objects already built.
# A precompiled header is hashed by its contents; ccache uses it only when told
# that the header's macros and time macros need no checking of their own. Its
# hashes are kept by inode: a hit would otherwise read the whole header (a few
# hundred MB) again, over a second a unit.
CCACHE_BASEDIR=$(pwd)
CCACHE_NOHASHDIR=true
CCACHE_SLOPPINESS=pch_defines,time_macros
CCACHE_INODECACHE=true
export CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS CCACHE_INODECACHE
