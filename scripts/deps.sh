# Installs, with apt-get, whatever a fresh Debian 12 machine lacks to build and test Orvanel.
# Sourced by the other scripts.

ORVANEL_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang-format
  libgtest-dev libbenchmark-dev libcli11-dev libasio-dev
  qt6-base-dev qt6-svg-dev libgl-dev qt6-qpa-plugins libqcustomplot-dev
  fonts-liberation2 fonts-dejavu-core locales
  python3 python3-numpy
  direwolf libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev
  influxdb influxdb-client
  # desktop-file-validate, which checks the entry that starts the window at log-in
  desktop-file-utils
)

orvanel_ensure_packages() {
  local missing=()
  local package
  for package in "${ORVANEL_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # The number-text tests also run under a locale with a decimal comma, and under one whose mark
  # takes two bytes in UTF-8.
  local name
  for name in de_DE ps_AF; do
    if ! locale -a 2>/dev/null | grep -qi "^${name}\.utf-\?8$"; then
      local sudo=""
      [ "$(id -u)" -ne 0 ] && sudo="sudo"
      $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8" || echo "note: could not make the $name.UTF-8 locale"
    fi
  done
}

# orvanel_configure_and_build DIR [CMAKE-OPTION...] [--target TARGET...]
orvanel_configure_and_build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then
      shift
      targets=("$@")
      break
    fi
    options+=("$1")
    shift
  done
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths relative to the checkout, so that another clone of the same sources (as CI makes)
    # finds what an earlier build compiled.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  fi
  cmake -S . -B "$dir" -G Ninja -DORVANEL_WERROR=$werror "${launcher[@]}" "${options[@]}"
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" --target "${targets[@]}"
  else
    cmake --build "$dir"
  fi
}
