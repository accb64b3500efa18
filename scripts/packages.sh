# Installs the Debian packages named in the arguments that are not installed yet.
# Sourced by the scripts in this folder.
install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Run this command as root (su -), or install them as root with apt-get." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# What building Halvern needs.
BUILD_PACKAGES=(cmake g++ make qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    libmagic-dev)
# What making the Linux package needs besides: its icons are rendered from the SVG again, its
# manual pages compressed.
PACKAGE_PACKAGES=(librsvg2-bin gzip)
# What the map's tests build their firmware images with (a test skips, saying so, without one):
# mkimage, mksquashfs, mkfs.jffs2, mkfs.cramfs (util-linux), mke2fs, dtc, lz4, lzop, xz, gzip.
MAP_TEST_PACKAGES=(u-boot-tools squashfs-tools mtd-utils util-linux e2fsprogs
    device-tree-compiler lz4 lzop xz-utils gzip)
