# libxlsxwriter (the .xlsx export) on the mingw sysroot's zlib, with its own bundled minizip
# (the Windows file API variant) and MD5. Numbers through its bundled shortest-round-trip
# formatter (USE_DTOA_LIBRARY): its default, printf's "%.16G", drops a 17th significant digit
# (12345678901234568 comes back as 12345678901234570) and follows the C library's locale.
SRC_PACKAGE=libxlsxwriter
HOST_PACKAGE=libxlsxwriter-dev
RECIPE=2

lib_build() {
  nice -n 15 cmake -G Ninja -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=ON \
    -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_DTOA_LIBRARY=ON
  nice -n 15 cmake --build "$BUILD" -j "${WIN_JOBS:-2}"
  cmake --install "$BUILD"
}
