# Sourced by the build scripts. With ccache installed, every build goes through
# it: the plain, the sanitized and the fuzz builds each rebuild the whole tree,
# and a second clone (CI's, or a git worktree) finds the objects the first one
# made, since paths are hashed relative to the clone's top.
compiler_cache=()
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  compiler_cache=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
