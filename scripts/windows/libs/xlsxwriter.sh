# libxlsxwriter (the .xlsx export) on the mingw sysroot's zlib, with its own bundled minizip
# (the Windows file API variant) and MD5.
SRC_PACKAGE=libxlsxwriter
HOST_PACKAGE=libxlsxwriter-dev
RECIPE=1

lib_build() {
  nice -n 15 cmake -G Ninja -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=ON \
    -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  nice -n 15 cmake --build "$BUILD" -j "${WIN_JOBS:-2}"
  cmake --install "$BUILD"
}
