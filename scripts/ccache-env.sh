# Sourced by the build scripts: ccache keys objects by paths relative to the
# tree and leaves the build directory out of the hash, so a second clone of the
# same tree (a CI checkout beside a developer's) reuses the objects already built.
CCACHE_BASEDIR=$(pwd)
CCACHE_NOHASHDIR=true
export CCACHE_BASEDIR CCACHE_NOHASHDIR
