#!/usr/bin/env bash
# Builds the page once with Debian 12's own nodejs (18.20), so the page's
# tools never come to need a newer Node than a user's Debian has. The
# packages are fetched with apt-get download into a scratch folder and run
# from there; Debian's node finds some of its built-in modules under
# /usr/share/nodejs, which it sees in a mount namespace of its own.
#   scripts/page-debian-node.sh SCRATCH_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mkdir -p "$1" && cd "$1" && pwd)

cd "$scratch"
if [ ! -x tree/usr/bin/node ]; then
  # The machine may prefer another vendor's newer nodejs: ask for Debian's 18.
  debian=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
  if [ -z "$debian" ]; then
    echo "no nodejs 18 in the package lists (apt-get update first?)" >&2
    exit 1
  fi
  packages=("nodejs=$debian" "libnode108=$debian" node-acorn node-cjs-module-lexer node-undici)
  rm -rf debs tree && mkdir -p debs tree
  (cd debs && apt-get download "${packages[@]}") || {
    echo "could not fetch Debian's nodejs packages" >&2
    exit 1
  }
  for deb in debs/*.deb; do dpkg-deb -x "$deb" tree; done
fi
libs="$scratch/tree/usr/lib/x86_64-linux-gnu"
node="$scratch/tree/usr/bin/node"
version=$(LD_LIBRARY_PATH="$libs" "$node" --version)
case "$version" in
  v18.*) ;;
  *) echo "Debian's nodejs is $version, not 18" >&2; exit 1 ;;
esac

# The page is built from a copy: the real folder's node_modules stays as the
# main build installed it.
work="$scratch/ui"
rm -rf "$work" && mkdir -p "$work"
(cd "$root/ui" && tar --exclude=node_modules --exclude=dist -cf - .) | tar -xf - -C "$work"
cp -a "$root/ui/node_modules" "$work/node_modules"

made_dir=
if [ ! -d /usr/share/nodejs ]; then
  mkdir -p /usr/share/nodejs
  made_dir=1
fi
status=0
unshare -m sh -c '
  mount --bind "$1/tree/usr/share/nodejs" /usr/share/nodejs &&
  cd "$2" &&
  echo "building the page with Debian node $(LD_LIBRARY_PATH="$3" "$4" --version)" &&
  LD_LIBRARY_PATH="$3" "$4" node_modules/typescript/bin/tsc --noEmit -p . &&
  LD_LIBRARY_PATH="$3" "$4" node_modules/vite/bin/vite.js build --outDir "$1/dist" --emptyOutDir --logLevel warn
' sh "$scratch" "$work" "$libs" "$node" || status=$?
[ -n "$made_dir" ] && rmdir /usr/share/nodejs 2>/dev/null || true
[ "$status" -eq 0 ] && echo "the page builds with Debian's nodejs $version"
exit "$status"
