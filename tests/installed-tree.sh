# SPDX-License-Identifier: LGPL-2.1-or-later
# shellcheck shell=sh
# Sourced by the checks that build programs against the installed library,
# as any program on the system is built: install_tree BUILD_DIR DEST installs
# the build under DEST, points its sev.pc into DEST, puts that first on
# PKG_CONFIG_PATH and sets sev_libdir to the installed library's folder.
install_tree () {
  meson install -C "$1" --destdir "$2" --no-rebuild --quiet >/dev/null
  pcdir=$(dirname "$(find "$2" -name sev.pc | head -n 1)")
  [ -n "$pcdir" ] || { echo "sev.pc was not installed"; exit 1; }

  # The installed .pc names the real prefix; point it into DEST.
  prefix=$(sed -n 's/^prefix=//p' "$pcdir/sev.pc")
  sed -i "s|^prefix=.*|prefix=$2$prefix|" "$pcdir/sev.pc"
  export PKG_CONFIG_PATH="$pcdir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
  case $(pkg-config --cflags --libs sev) in
    *"$2"*) ;;
    *) echo "pkg-config did not point into the installed tree: $(pkg-config --libs sev)"; exit 1 ;;
  esac
  # shellcheck disable=SC2034 # read by the script that sources this
  sev_libdir=$(dirname "$pcdir")
}
