# Qt 6: Core, Gui, Widgets, Test (and Xml, Concurrent, cheap to keep) with the windows and offscreen
# platform plugins. The host tools (moc, uic, rcc) are the host's qt6-base-dev-tools, which must be
# the same version, hence EXACT_HOST_VERSION.
SRC_PACKAGE=qt6-base
HOST_PACKAGE=qt6-base-dev-tools
EXACT_HOST_VERSION=1
RECIPE=1

lib_build() {
  # Debian's source leaves out the wintab header (tablet events off); with OpenGL off the windows
  # platform plugin only compiles when dynamicgl is off too.
  nice -n 15 cmake -G Ninja -S "$SRC" -B "$BUILD" \
    -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_FILE" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF \
    -DFEATURE_vulkan=OFF
  nice -n 15 cmake --build "$BUILD" -j "${WIN_JOBS:-2}"
  cmake --install "$BUILD"
}
