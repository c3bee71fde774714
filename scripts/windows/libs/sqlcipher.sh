# SQLCipher (SQLite with page encryption) on OpenSSL's libcrypto, with the compile-time options
# of Debian's own build (debian/rules), so the store behaves as on Linux.
# Its configure takes the target's executable suffix from config_TARGET_EXEEXT (without it a cross
# build compiles the Unix file layer) and gives the build machine's helpers (lemon, mkkeywordhash)
# the target's ".exe", which one of its rules does not expect: BEXE is emptied for make.
SRC_PACKAGE=sqlcipher
HOST_PACKAGE=libsqlcipher-dev
DEPENDS=openssl
RECIPE=2

lib_build() {
  local ssl
  ssl=$(tr ';' '\n' <<<"$DEP_PREFIXES" | grep '/openssl-')
  cd "$SRC"
  config_TARGET_EXEEXT=.exe nice -n 15 ./configure --host="$MINGW" --build="$(gcc -dumpmachine)" --prefix="$PREFIX" \
    CC="$MINGW-gcc-posix" BCC=gcc \
    CPPFLAGS="-I$ssl/include" LDFLAGS="-L$ssl/lib" LIBS="-lcrypto" \
    CFLAGS="-O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
      -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
      -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
      -DSQLITE_HAS_CODEC" \
    --enable-threadsafe --enable-tempstore=yes --disable-tcl --disable-readline \
    --enable-shared --disable-static
  grep -q -- '-DSQLITE_OS_WIN=1' Makefile
  nice -n 15 make -j "${WIN_JOBS:-2}" BEXE= libsqlcipher.la sqlite3.h sqlcipher.pc
  make BEXE= lib_install
  install -d "$PREFIX/include/sqlcipher" "$PREFIX/lib/pkgconfig"
  install -m 0644 sqlite3.h src/sqlite3ext.h "$PREFIX/include/sqlcipher"
  install -m 0644 sqlcipher.pc "$PREFIX/lib/pkgconfig"
}
