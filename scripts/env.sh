# Sourced by the scripts: shared build settings.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# STAGELINK_JOBS caps the parallel jobs when several trees build on one machine.
jobs=${STAGELINK_JOBS:-$(nproc 2>/dev/null || echo 4)}
# One compiler cache for every build folder of this tree.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

# configure_and_build <build folder> [cmake arguments...]
configure_and_build() {
    local dir=$1; shift
    # Configure output stays visible: CMake's warnings are printed there.
    cmake -S "$root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
}
