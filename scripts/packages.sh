# Debian packages by purpose; scripts/install-deps installs the ones named.
# shellcheck shell=bash
PACKAGES_BUILD=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools
  libpng-dev libjpeg62-turbo-dev zlib1g-dev libssl-dev nlohmann-json3-dev
  libbenchmark-dev
)
PACKAGES_TEST=(
  libgtest-dev
  xvfb xauth dbus xdotool
  # A FAT image mounted through FUSE for the publish test; fusefat brings
  # fusermount (fuse, or fuse3 where that is already installed).
  fusefat dosfstools
)
PACKAGES_FUZZ=(
  clang libclang-rt-14-dev
)
PACKAGES_WINE=(
  wine wine64 g++-mingw-w64-x86-64
)
