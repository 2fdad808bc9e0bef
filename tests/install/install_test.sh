#!/usr/bin/env bash
# Tests of the installed tree, run by CTest (tests/install/CMakeLists.txt):
#   install_test.sh prefix    BUILD PREFIX   install the build into PREFIX
#   install_test.sh layout    PREFIX         SONAMEs, links, RPATH, headers alone
#   install_test.sh cmake     PREFIX WORK    the outside project by find_package, -O0 and -O2
#   install_test.sh pkgconfig PREFIX WORK    the same sources by pkg-config, -O0 and -O2
#   install_test.sh ldd       PREFIX         what the programs and libraries load
#   install_test.sh package   BUILD WORK     the Debian packages: contents, dependencies, lintian
#   install_test.sh debian    BUILD WORK     the packages installed into a clean Debian root
# QMX_SANITIZE_FLAGS: the sanitizer flags of the build, which a program linked
# with its libraries needs as well. QMX_LIBDIR: the libraries' folder in a
# prefix (lib/x86_64-linux-gnu). Exit code 77 is a skip.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
version="${QMX_VERSION:?}"
major="${version%%.*}"
san="${QMX_SANITIZE_FLAGS:-}"
libdir="${QMX_LIBDIR:?}"
multiarch="${libdir#lib/}"
src="$(cd "$here/../.." && pwd)"
arch="$(dpkg --print-architecture 2>/dev/null || true)"
libraries=(qmxImgrSdk PortCore TruelineBitmapDll)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

elf_files() {  # the programs and shared objects below a folder
  find "$1" -type f \( -perm -u+x -o -name '*.so*' \) -print0 | while IFS= read -r -d '' f; do
    if head -c 4 "$f" | grep -q $'\x7fELF'; then echo "$f"; fi
  done
}

# Reads paths of libraries on standard input and prints "path package" for
# each, judged on both sides of the /usr merge, in one look-up (dpkg-query is
# slow to start); a path no package holds prints "path -".
owners() {
  local -a paths=() forms=()
  local p
  while IFS= read -r p; do
    paths+=("$p")
    case "$p" in
      /usr/*) forms+=("$p" "${p#/usr}") ;;
      *) forms+=("$p" "/usr$p") ;;
    esac
    forms+=("$(readlink -f "$p")")
  done
  [ ${#paths[@]} -gt 0 ] || return 0
  local table
  table="$(dpkg-query -S "${forms[@]}" 2>/dev/null | sed -n 's/^\([^:, ]*\)[^ ]*: \(.*\)$/\2 \1/p' || true)"
  for p in "${paths[@]}"; do
    local pkg=""
    for form in "$p" "${p#/usr}" "/usr$p" "$(readlink -f "$p")"; do
      pkg="$(awk -v f="$form" '$1 == f {print $2; exit}' <<<"$table")"
      [ -n "$pkg" ] && break
    done
    echo "$p ${pkg:--}"
  done
}

# The libraries that a file loads from outside a tree, one path a line; fails
# on a library that is not found.
outside_loads() {
  local tree file="$2" line
  tree="$(readlink -f "$1")"
  while IFS= read -r line; do
    case "$line" in
      *"not found"*) fail "$file: $line" ;;
      *"=>"*)
        path="$(awk '{print $3}' <<<"$line")"
        case "$(readlink -f "$path")" in
          "$tree"/*) ;;
          *) echo "$path" ;;
        esac ;;
    esac
  done < <(ldd "$file")
}

cmd="$1"
shift
case "$cmd" in
prefix)
  build="$1" prefix="$2"
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  ;;

layout)
  prefix="$1"
  for lib in "${libraries[@]}"; do
    file="$prefix/$libdir/lib$lib.so.$version"
    [ -f "$file" ] || fail "$file missing"
    [ "$(readlink "$prefix/$libdir/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so does not name lib$lib.so.$major"
    [ "$(readlink "$prefix/$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major does not name the file"
    soname="$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "lib$lib.so.$major" ] || fail "$file: SONAME '$soname'"
  done
  for program in "$prefix"/bin/*; do
    runpath="$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "$program: RUNPATH '$runpath'"
  done
  # trueline's modules in its own folder, not beside the public libraries.
  for module in libtrueline_pdf.so libtrueline_dialog.so; do
    [ ! -e "$prefix/$libdir/$module" ] || fail "$module beside the public libraries"
  done
  [ -f "$prefix/$libdir/trueline/libtrueline_pdf.so" ] || fail "libtrueline_pdf.so not in $libdir/trueline"
  # The PDF module is found from the installed program.
  "$prefix/bin/trueline" page --product RV10 --paper letter --aimer 640,480 --device-serial RV10000042 \
    --engine-serial 5X80R10042 --pdf "$(mktemp -d)/page.pdf" >/dev/null || fail "trueline page --pdf from the prefix"
  for program in trueline qmxtool imager-sim mkfirmware; do
    [ -f "$prefix/share/man/man1/$program.1" ] || fail "no manual page for $program"
    [ -f "$prefix/share/bash-completion/completions/$program" ] || fail "no bash completion for $program"
  done
  # Each public header compiles on its own from the installed tree: the class
  # header as C++17, the flat headers as C11 as well.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  for header in qmxImgrSdk/qmxImgrSdk.h qmxImgrSdk/qmxImgrSdkConfig.h qmxImgrSdk/qmxImager.h \
                TruelineBitmap/TruelineBitmapDll.h; do
    [ -f "$prefix/include/$header" ] || fail "$header not installed"
    name="$(basename "$header")"
    echo "#include <$name>" > "$work/one.cpp"
    c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include/$(dirname "$header")" \
      "$work/one.cpp" || fail "$header does not compile alone as C++"
    if [ "$name" != qmxImager.h ]; then
      echo "#include <$name>" > "$work/one.c"
      cc -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include/$(dirname "$header")" \
        "$work/one.c" || fail "$header does not compile alone as C"
    fi
  done
  # Only the public headers and what they include: every quoted include is
  # found in the installed tree, and every installed header is reached.
  reached=()
  todo=(qmxImgrSdk/qmxImgrSdk.h qmxImgrSdk/qmxImgrSdkConfig.h qmxImgrSdk/qmxImager.h TruelineBitmap/TruelineBitmapDll.h)
  while [ ${#todo[@]} -gt 0 ]; do
    header="${todo[0]}"
    todo=("${todo[@]:1}")
    [[ " ${reached[*]} " == *" $header "* ]] && continue
    reached+=("$header")
    while IFS= read -r name; do
      if [ -f "$prefix/include/$(dirname "$header")/$name" ]; then
        todo+=("$(dirname "$header")/$name")
      elif [ -f "$prefix/include/${header%%/*}/$name" ]; then
        todo+=("${header%%/*}/$name")
      else
        fail "$header includes \"$name\", which is not installed"
      fi
    done < <(sed -n 's/^[ \t]*#[ \t]*include[ \t]*"\([^"]*\)".*/\1/p' "$prefix/include/$header")
  done
  expected="$(printf '%s\n' "${reached[@]}" | sed 's|/\./|/|g' | sort)"
  actual="$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)"
  [ "$actual" = "$expected" ] || fail "installed headers that no public header includes: $(comm -23 <(echo "$actual") <(echo "$expected"))"
  ;;

cmake)
  prefix="$1" work="$2"
  for opt in -O0 -O2; do
    dir="$work/cmake$opt"
    rm -rf "$dir"
    cmake -S "$here/consumer" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$opt $san" -DCMAKE_CXX_FLAGS="$opt $san" >/dev/null || fail "configure ($opt)"
    cmake --build "$dir" >/dev/null || { cmake --build "$dir"; fail "build ($opt)"; }
    "$dir/consumer_c" "$dir/page.bmp"
    "$dir/consumer_cxx"
    [ "$(head -c 2 "$dir/page.bmp")" = BM ] || fail "no page written ($opt)"
  done
  # The installed examples build as they are, with their own CMakeLists.txt.
  examples="$prefix/share/doc/libqmx-dev/examples"
  if [ -f "$examples/CMakeLists.txt" ]; then
    rm -rf "$work/examples"
    cmake -S "$examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san" \
      >/dev/null || fail "configure the examples"
    cmake --build "$work/examples" >/dev/null || { cmake --build "$work/examples"; fail "build the examples"; }
  fi
  ;;

pkgconfig)
  prefix="$1" work="$2"
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [ "$(pkg-config --modversion qmxImgrSdk)" = "$version" ] || fail "qmxImgrSdk.pc version"
  mkdir -p "$work"
  for opt in -O0 -O2; do
    # shellcheck disable=SC2046
    cc -std=c11 $opt $san -Wall -Wextra -Werror "$here/consumer/consumer.c" -o "$work/pc_c$opt" \
      $(pkg-config --cflags --libs qmxImgrSdk TruelineBitmap) -Wl,-rpath,"$prefix/$libdir" || fail "C build ($opt)"
    # shellcheck disable=SC2046
    c++ -std=c++17 $opt $san -Wall -Wextra -Werror "$here/consumer/consumer.cpp" -o "$work/pc_cxx$opt" \
      $(pkg-config --cflags --libs qmxImager TruelineBitmap) -Wl,-rpath,"$prefix/$libdir" || fail "C++ build ($opt)"
    "$work/pc_c$opt" "$work/page$opt.bmp"
    "$work/pc_cxx$opt"
  done
  ;;

ldd)
  prefix="$1"
  files=()
  while IFS= read -r f; do files+=("$f"); done < <(elf_files "$prefix")
  [ ${#files[@]} -ge 5 ] || fail "only ${#files[@]} programs and libraries installed"
  loads="$(for f in "${files[@]}"; do outside_loads "$prefix" "$f"; done | sort -u)"
  while read -r path pkg; do
    [ "$pkg" != - ] || fail "$path is loaded but no Debian package holds it"
  done < <(owners <<<"$loads")
  echo "${#files[@]} programs and libraries load only installed files and Debian packages"
  ;;

package)
  build="$1" work="$2"
  if [ -n "$san" ]; then
    echo "skipped: packages are made from the default build, not a sanitizer build"
    exit 77
  fi
  for tool in dpkg-deb dpkg-shlibdeps dpkg-gensymbols lintian; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing (scripts/bootstrap installs it)"; exit 77; }
  done
  rm -rf "$work"
  mkdir -p "$work"
  t0="$(date +%s%N)"
  "$src/packaging/debian/build-packages" "$build" "$work/debs" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "build-packages"; }
  t1="$(date +%s%N)"
  # No error and no warning; overrides carry their reason.
  lintian --tag-display-limit 0 --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian"; }
  t2="$(date +%s%N)"
  deb() { echo "$work/debs/$1_${version}_$2.deb"; }
  all=(libqmximgrsdk1:"$arch" libtruelinebitmap1:"$arch" libqmx-dev:"$arch" qmx-tools:"$arch" trueline:"$arch"
       trueline-gui:"$arch" python3-qmx:all)
  synopses=()
  : >"$work/all-files"
  for entry in "${all[@]}"; do
    pkg="${entry%%:*}" file="$(deb "${entry%%:*}" "${entry##*:}")"
    [ -f "$file" ] || fail "$pkg not built ($(ls "$work/debs"))"
    contents="$(dpkg-deb -c "$file" | awk '{print $6}' | sed 's|^\./|/|')"
    echo "$contents" | grep -v '/$' | sed "s|\$| $pkg|" >>"$work/all-files"
    for doc in copyright changelog.gz; do
      grep -qx "/usr/share/doc/$pkg/$doc" <<<"$contents" || fail "$pkg: no /usr/share/doc/$pkg/$doc"
    done
    maintainer="$(dpkg-deb -f "$file" Maintainer)"
    [[ "$maintainer" == *@*.* && "$maintainer" != *localhost* ]] || fail "$pkg: maintainer '$maintainer'"
    synopses+=("$(dpkg-deb -f "$file" Description | head -1)")
  done
  [ "$(printf '%s\n' "${synopses[@]}" | sort -u | wc -l)" = ${#all[@]} ] || fail "synopses not one per package: ${synopses[*]}"
  dups="$(awk '{print $1}' "$work/all-files" | sort | uniq -d)"
  [ -z "$dups" ] || fail "files in two packages: $dups"
  # Which package holds which file: "PATH PACKAGE", PATH as a pattern.
  while read -r path pkg; do
    grep -qE "^$path $pkg\$" "$work/all-files" || fail "$path is not in $pkg"
  done <<EOF
/usr/lib/$multiarch/libqmxImgrSdk\\.so\\.$major libqmximgrsdk1
/usr/lib/$multiarch/libqmxImgrSdk\\.so\\.$version libqmximgrsdk1
/usr/lib/$multiarch/libPortCore\\.so\\.$major libqmximgrsdk1
/usr/lib/$multiarch/triglines/libTrigLines\\.so libqmximgrsdk1
/usr/lib/$multiarch/libTruelineBitmapDll\\.so\\.$major libtruelinebitmap1
/usr/include/qmxImgrSdk/qmxImgrSdk\\.h libqmx-dev
/usr/include/qmxImgrSdk/qmxImager\\.h libqmx-dev
/usr/include/TruelineBitmap/TruelineBitmapDll\\.h libqmx-dev
/usr/lib/$multiarch/libqmxImgrSdk\\.so libqmx-dev
/usr/lib/$multiarch/libTruelineBitmapDll\\.so libqmx-dev
/usr/lib/$multiarch/pkgconfig/qmxImgrSdk\\.pc libqmx-dev
/usr/lib/$multiarch/cmake/QmxImgrSdk/QmxImgrSdkConfig\\.cmake libqmx-dev
/usr/share/doc/libqmx-dev/examples/capture\\.c libqmx-dev
/usr/share/doc/libqmx-dev/README\\.md libqmx-dev
/usr/share/doc/libqmx-dev/CHANGELOG\\.md libqmx-dev
/usr/bin/qmxtool qmx-tools
/usr/bin/mkfirmware qmx-tools
/usr/bin/imager-sim qmx-tools
/usr/share/man/man1/qmxtool\\.1\\.gz qmx-tools
/usr/share/man/man1/imager-sim\\.1\\.gz qmx-tools
/usr/share/man/man1/mkfirmware\\.1\\.gz qmx-tools
/usr/share/bash-completion/completions/qmxtool qmx-tools
/usr/share/bash-completion/completions/imager-sim qmx-tools
/usr/share/bash-completion/completions/mkfirmware qmx-tools
/usr/bin/trueline trueline
/usr/lib/$multiarch/trueline/libtrueline_pdf\\.so trueline
/usr/lib/$multiarch/trueline/libtrueline_verify\\.so trueline
/usr/share/man/man1/trueline\\.1\\.gz trueline
/usr/share/bash-completion/completions/trueline trueline
/usr/share/doc/trueline/README\\.md trueline
/usr/lib/$multiarch/trueline/libtrueline_dialog\\.so trueline-gui
/usr/lib/python3/dist-packages/qmx/__init__\\.py python3-qmx
EOF
  if command -v doxygen >/dev/null; then
    grep -q "^/usr/share/doc/libqmx-dev/html/index.html libqmx-dev$" "$work/all-files" || fail "no API reference in libqmx-dev"
  fi
  # Private modules never beside the public libraries.
  if grep -E "^/usr/lib/$multiarch/libtrueline_" "$work/all-files"; then fail "a trueline module in /usr/lib/$multiarch"; fi
  copyright="$(dpkg-deb --fsys-tarfile "$(deb trueline "$arch")" | tar -xO ./usr/share/doc/trueline/copyright)"
  [ "$(head -1 <<<"$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not machine-readable"
  for name in LICENSE "License: Expat" "License: BSD-3-clause" "License: bitstream-vera"; do
    grep -q "$name" <<<"$copyright" || fail "the copyright file does not name $name"
  done
  # The libraries: shlibs, symbols and the ldconfig trigger.
  for lib in libqmximgrsdk1 libtruelinebitmap1; do
    [ "$(dpkg-deb -I "$(deb $lib "$arch")" triggers)" = "activate-noawait ldconfig" ] || fail "$lib: no ldconfig trigger"
    dpkg-deb -I "$(deb $lib "$arch")" shlibs | grep -q " $major $lib (>= $version)$" || fail "$lib: shlibs"
    dpkg-deb -I "$(deb $lib "$arch")" symbols | grep -q "#MINVER#" || fail "$lib: symbols"
    [ "$(dpkg-deb -f "$(deb $lib "$arch")" Multi-Arch)" = same ] || fail "$lib: not Multi-Arch: same"
  done
  # Dependencies: Qt only for the dialog, which trueline only recommends.
  field() { dpkg-deb -f "$(deb "$1" "${3:-$arch}")" "$2"; }
  [[ "$(field trueline Depends)" != *libqt6* ]] || fail "trueline depends on Qt: $(field trueline Depends)"
  [[ "$(field trueline Depends)" == *"libtruelinebitmap1 (>= $version)"* ]] || fail "trueline: $(field trueline Depends)"
  # The dialog and the SDK that trueline verify loads.
  [ "$(field trueline Recommends)" = "trueline-gui (= $version), libqmximgrsdk1 (= $version)" ] ||
    fail "trueline does not recommend trueline-gui and libqmximgrsdk1: $(field trueline Recommends)"
  [[ "$(field trueline-gui Depends)" == *libqt6widgets6* && "$(field trueline-gui Depends)" == *"trueline (= $version)"* ]] ||
    fail "trueline-gui: $(field trueline-gui Depends)"
  [[ "$(field qmx-tools Depends)" == *"libqmximgrsdk1 (>= $version)"* ]] || fail "qmx-tools: $(field qmx-tools Depends)"
  [[ "$(field libqmx-dev Depends)" == *"libqmximgrsdk1 (= $version)"*"libtruelinebitmap1 (= $version)"* ]] ||
    fail "libqmx-dev: $(field libqmx-dev Depends)"
  [[ "$(field python3-qmx Depends all)" == *"libqmximgrsdk1 (>= $version)"* ]] || fail "python3-qmx: $(field python3-qmx Depends all)"
  ms() { echo "$(( ($2 - $1) / 1000000 ))"; }
  echo "packages: $(cd "$work/debs" && ls ./*.deb | tr '\n' ' ')"
  echo "built in $(ms "$t0" "$t1") ms, lintian in $(ms "$t1" "$t2") ms: $(grep -c '^[EW]:' "$work/lintian.log" || true) errors and warnings"
  ;;

debian)
  build="$1" work="$2" debs="$3"
  if [ -n "$san" ]; then
    echo "skipped: packages are made from the default build, not a sanitizer build"
    exit 77
  fi
  ls "$debs"/*.deb >/dev/null 2>&1 || { echo "skipped: no packages in $debs"; exit 77; }
  # A run that was killed may have left the chroot's mounts: undo them first,
  # and never let the removal cross into a mounted file system.
  for m in "$work/root/dev/pts" "$work/root/proc"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" 2>/dev/null || umount -l "$m"; fi
  done
  rm -rf --one-file-system "$work"
  mkdir -p "$work"
  deb() { echo "$debs/$1_${version}_${2:-$arch}.deb"; }
  bench=(libtruelinebitmap1 trueline libqmximgrsdk1 qmx-tools)
  page_args=(page --product RV10 --paper letter --aimer 640,480 --device-serial RV10000042 --engine-serial 5X80R10042)
  # A Debian system made with debootstrap, when it can be had (root, the
  # program and Debian's mirror); it is made once per build folder and copied.
  mirror="${QMX_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
  if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null && [ -z "${QMX_NO_CHROOT:-}" ] &&
     curl -sf --max-time 5 -o /dev/null "$mirror/dists/bookworm/Release"; then
    cache="${QMX_CHROOT_CACHE:?}"
    mkdir -p "$(dirname "$cache")"
    # What the packages need from Debian, and what building against them
    # needs; no Qt, which only trueline-gui would bring.
    needs="$(for p in "${bench[@]}" libqmx-dev; do dpkg-deb -f "$(deb "$p")" Depends; done; dpkg-deb -f "$(deb python3-qmx all)" Depends)"
    needs="$(echo "$needs" | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/:any//; s/ //g' | grep -v -E '^(libqmximgrsdk1|libtruelinebitmap1|trueline)$' | sort -u | tr '\n' ',')"
    needs="${needs}build-essential,cmake,pkgconf,python3"
    (
      flock 9
      if [ ! -f "$cache/.made" ] || [ "$(cat "$cache/.made")" != "$needs" ]; then
        rm -rf "$cache"
        echo "making a Debian 12 system in $cache (once per build folder)"
        debootstrap --variant=minbase --include="$needs" bookworm "$cache" "$mirror" >"$work/debootstrap.log" 2>&1 ||
          { tail -20 "$work/debootstrap.log"; exit 1; }
        chroot "$cache" apt-get clean
        echo "$needs" >"$cache/.made"
      fi
    ) 9>"$cache.lock" || fail "debootstrap"
    root="$work/root"
    cp -a "$cache" "$root"
    mounted=()
    cleanup() {
      local m
      for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
      [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null
      rm -rf --one-file-system "$root"
    }
    trap cleanup EXIT
    for m in proc dev/pts; do
      mount --bind "/$m" "$root/$m" && mounted+=("$root/$m")
    done
    mkdir -p "$root/debs" "$root/src"
    cp "$debs"/*.deb "$root/debs/"
    cp -r "$here/consumer" "$root/src/consumer"
    in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
    # A bench without Qt: trueline and the tools.
    in_root dpkg -i $(for p in "${bench[@]}"; do echo "/debs/$(basename "$(deb "$p")")"; done) >"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log"; fail "dpkg -i of the bench's packages"; }
    if in_root dpkg-query -W -f '${Package}\n' | grep -E '^libqt6'; then fail "Qt in the bench system"; fi
    in_root ldconfig -p | grep -q "libqmxImgrSdk.so.$major " || fail "the ldconfig trigger did not run"
    in_root trueline "${page_args[@]}" -o /tmp/page.bmp --pdf /tmp/page.pdf >"$work/page.log" 2>&1 ||
      { cat "$work/page.log"; fail "trueline page without the GUI package"; }
    [ "$(head -c 2 "$root/tmp/page.bmp")" = BM ] && [ "$(head -c 5 "$root/tmp/page.pdf")" = "%PDF-" ] ||
      fail "trueline page wrote no BMP and PDF"
    in_root env QT_QPA_PLATFORM=offscreen trueline >"$work/dialog.log" 2>&1 && fail "the dialog started without trueline-gui"
    grep -q "the dialog cannot be loaded" "$work/dialog.log" || { cat "$work/dialog.log"; fail "no word of the missing dialog"; }
    # trueline read and qmxtool info against the simulated imager of the bench.
    in_root imager-sim --profile rv10 --device-serial RV10000042 --engine-serial 5X80R10042 --aimer 640,480 \
      --settings /tmp/settings.toml --com 7 >"$work/sim.out" 2>&1 &
    sim=$!
    for _ in $(seq 100); do grep -q '^COM7$' "$work/sim.out" && break; sleep 0.05; done
    grep -q '^COM7$' "$work/sim.out" || { cat "$work/sim.out"; fail "imager-sim did not start"; }
    in_root env QMX_SETTINGS=/tmp/settings.toml trueline read --port COM7 >"$work/read.log" 2>&1 ||
      { cat "$work/read.log"; fail "trueline read"; }
    grep -qx "device_serial=RV10000042" "$work/read.log" || { cat "$work/read.log"; fail "trueline read printed"; }
    in_root env QMX_SETTINGS=/tmp/settings.toml qmxtool info COM7 >"$work/info.log" 2>&1 ||
      { cat "$work/info.log"; fail "qmxtool info"; }
    kill "$sim"
    wait "$sim" 2>/dev/null || true
    sim=""
    # The development package: a C and a C++ program by pkg-config and by CMake.
    in_root dpkg -i "/debs/$(basename "$(deb libqmx-dev)")" "/debs/$(basename "$(deb python3-qmx all)")" \
      >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i libqmx-dev python3-qmx"; }
    in_root sh -ec '
      cd /src/consumer
      cc -std=c11 -Wall -Wextra -Werror consumer.c -o /tmp/pc_c $(pkg-config --cflags --libs qmxImgrSdk TruelineBitmap)
      c++ -std=c++17 -Wall -Wextra -Werror consumer.cpp -o /tmp/pc_cxx $(pkg-config --cflags --libs qmxImager TruelineBitmap)
      /tmp/pc_c /tmp/pc.bmp && /tmp/pc_cxx
      cmake -S /src/consumer -B /tmp/cm >/dev/null && cmake --build /tmp/cm >/dev/null
      /tmp/cm/consumer_c /tmp/cm.bmp && /tmp/cm/consumer_cxx
      cmake -S /usr/share/doc/libqmx-dev/examples -B /tmp/ex >/dev/null && cmake --build /tmp/ex >/dev/null
    ' >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "building against the packages"; }
    [ "$(in_root python3 -c 'import qmx; print(qmx.error_message(qmx.Result.TRIGGER_RELEASED))')" = "Trigger Released." ] ||
      fail "python3-qmx does not load the packaged SDK"
    # Removed, the packages leave nothing behind.
    in_root dpkg -r python3-qmx libqmx-dev qmx-tools trueline libqmximgrsdk1 libtruelinebitmap1 >>"$work/dpkg.log" 2>&1 ||
      { cat "$work/dpkg.log"; fail "dpkg -r"; }
    [ ! -e "$root/usr/lib/$multiarch/trueline" ] && [ ! -e "$root/usr/include/qmxImgrSdk" ] || fail "files left after dpkg -r"
    echo "installed, used and removed in a debootstrap chroot (Debian 12)"
  else
    # No chroot: a dpkg database of its own in a scratch root, the programs
    # and libraries run from there on this system's libraries.
    root="$work/root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    pkgs=()
    for p in "${bench[@]}" libqmx-dev; do pkgs+=("$(deb "$p")"); done
    dpkg --root="$root" --force-not-root --force-depends --no-triggers --log=/dev/null -i "${pkgs[@]}" \
      >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
    [ -e "$root/usr/lib/$multiarch/trueline/libtrueline_dialog.so" ] && fail "the dialog module without trueline-gui"
    "$root/usr/bin/trueline" "${page_args[@]}" -o "$work/page.bmp" --pdf "$work/page.pdf" >"$work/page.log" 2>&1 ||
      { cat "$work/page.log"; fail "trueline page without the GUI package"; }
    env QT_QPA_PLATFORM=offscreen "$root/usr/bin/trueline" >"$work/dialog.log" 2>&1 && fail "the dialog started without trueline-gui"
    grep -q "the dialog cannot be loaded" "$work/dialog.log" || { cat "$work/dialog.log"; fail "no word of the missing dialog"; }
    export PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig"
    # shellcheck disable=SC2046
    cc -std=c11 -Wall -Wextra -Werror "$here/consumer/consumer.c" -o "$work/pc_c" \
      $(pkg-config --cflags --libs qmxImgrSdk TruelineBitmap) -Wl,-rpath,"$root/usr/lib/$multiarch" || fail "C by pkg-config"
    # shellcheck disable=SC2046
    c++ -std=c++17 -Wall -Wextra -Werror "$here/consumer/consumer.cpp" -o "$work/pc_cxx" \
      $(pkg-config --cflags --libs qmxImager TruelineBitmap) -Wl,-rpath,"$root/usr/lib/$multiarch" || fail "C++ by pkg-config"
    "$work/pc_c" "$work/pc.bmp" && "$work/pc_cxx" || fail "the pkg-config programs"
    cmake -S "$here/consumer" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null || fail "CMake configure"
    cmake --build "$work/cm" >/dev/null || fail "CMake build"
    "$work/cm/consumer_c" "$work/cm.bmp" && "$work/cm/consumer_cxx" || fail "the CMake programs"
    echo "installed with dpkg --root into $root (no chroot here)"
  fi
  ;;

*)
  fail "unknown test $cmd"
  ;;
esac
