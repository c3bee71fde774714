# OpenSSL's libcrypto: SQLCipher's crypto back end. Only the libraries are built (no programs,
# no tests, no documentation); the legacy algorithms are built into libcrypto rather than into a
# provider module loaded from a path at run time.
SRC_PACKAGE=openssl
HOST_PACKAGE=libssl3
RECIPE=1

lib_build() {
  cd "$SRC"
  nice -n 15 ./Configure mingw64 shared no-tests no-module no-engine --cross-compile-prefix="$MINGW-" \
    CC=gcc-posix --prefix="$PREFIX" --libdir=lib
  nice -n 15 make -j "${WIN_JOBS:-2}" build_libs
  make install_dev
}
