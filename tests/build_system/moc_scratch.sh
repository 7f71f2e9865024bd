#!/usr/bin/env bash
# A Q_OBJECT header added to a folder of an existing build is picked up by the next build
# (moc runs for it): a scratch project built with the project's own vkr_library helper.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/p/cmake" "$tmp/p/lib"
cp "$src/cmake/VkrHelpers.cmake" "$tmp/p/cmake/"
cat > "$tmp/p/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(MocScratch CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Core)
include(cmake/VkrHelpers.cmake)
add_subdirectory(lib)
add_executable(probe main.cpp)
target_link_libraries(probe PRIVATE scratch)
CM
echo 'vkr_library(scratch DEPS Qt6::Core)' > "$tmp/p/lib/CMakeLists.txt"
echo 'int one() { return 1; }' > "$tmp/p/lib/one.cpp"
echo 'int one(); int main() { return one() - 1; }' > "$tmp/p/main.cpp"
cmake -S "$tmp/p" -B "$tmp/b" -G Ninja >/dev/null
cmake --build "$tmp/b" >/dev/null
# Now a QObject class: without moc the link fails with "undefined reference to vtable".
cat > "$tmp/p/lib/uTicker.h" <<'H'
#pragma once
#include <QObject>
class TTicker : public QObject {
    Q_OBJECT
public:
signals:
    void Tick();
};
H
cat > "$tmp/p/lib/uTicker.cpp" <<'C'
#include "lib/uTicker.h"
int ticks() { TTicker t; int n = 0; QObject::connect(&t, &TTicker::Tick, [&] { ++n; }); emit t.Tick(); return n; }
C
echo 'int one(); int ticks(); int main() { return one() + ticks() - 2; }' > "$tmp/p/main.cpp"
cmake --build "$tmp/b" >/dev/null
"$tmp/b/probe"
echo "moc ran for the added header"
