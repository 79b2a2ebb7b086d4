#!/usr/bin/env bash
# Configures a Qt 6 build of the tree in a folder of its own and compiles every
# object file that sees Qt's headers (the module's Qt code, the component
# libraries that use Qt, the test harness and the Qt-using tests). No program
# or module is linked: the module ships against OBS's Qt 5, and a Qt 6 module would share a
# process with a Qt 5 front-end. Compiling proves the code stays Qt 6-clean.
#   qt6-compile-check.sh <source dir> <work dir>
set -u
src=$1 work=$2

if ! dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: qt6-base-dev is not installed, so the Qt 6 compile check did not run"
    echo "      (apt-get install qt6-base-dev to enable it)"
    exit 0
fi

source "$src/scripts/env.sh"
mkdir -p "$work"

if ! cmake -S "$src" -B "$work" -G Ninja \
        -DSTAGELINK_QT=6 -DSTAGELINK_BUILD_KEVA=OFF -DSTAGELINK_BUILD_BENCH=OFF >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    echo "FAIL: the Qt 6 configuration did not succeed"
    exit 1
fi

# An object sees Qt when its compile command has Qt's include folders, which
# CMake adds to every target that links Qt, directly or through a library.
mapfile -t objects < <(python3 - "$work/compile_commands.json" <<'EOF'
import json, re, sys
for entry in json.load(open(sys.argv[1])):
    command = entry.get("command", "")
    if re.search(r"/QtCore(\s|$)", command):
        match = re.search(r"\s-o\s+(\S+)", command)
        if match:
            print(match.group(1))
EOF
)

if [ ${#objects[@]} -eq 0 ]; then
    echo "FAIL: no object file of the Qt 6 configuration includes Qt"
    exit 1
fi

echo "compiling ${#objects[@]} Qt-using object files against Qt 6 in $work"
if ! cmake --build "$work" -j "$jobs" --target "${objects[@]}"; then
    echo "FAIL: the Qt-using code does not compile against Qt 6"
    exit 1
fi
echo "PASS: the Qt-using code compiles against Qt 6"
