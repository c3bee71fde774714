# Expat: the XML parser the workbook engine reads .xlsx parts with. Only the library (no xmlwf,
# examples, tests or documentation). Debian's security patches test "#if XML_DTD == 1", as its own
# (autotools) build defines it; CMake's configuration header defines it empty, so it is given 1.
SRC_PACKAGE=expat
HOST_PACKAGE=libexpat1-dev
RECIPE=1

lib_build() {
  nice -n 15 cmake -G Ninja -S "$SRC/expat" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_FILE" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DEXPAT_SHARED_LIBS=ON \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$BUILD/expat_config.h"
  grep -q '^#define XML_DTD 1$' "$BUILD/expat_config.h"
  nice -n 15 cmake --build "$BUILD" -j "${WIN_JOBS:-2}"
  cmake --install "$BUILD"
}
