#!/usr/bin/env bash
# Tests of the installed tree, run by CTest (tests/install/CMakeLists.txt):
#   install_test.sh prefix    BUILD PREFIX   install the build into PREFIX
#   install_test.sh layout    PREFIX         SONAMEs, links, RPATH, headers alone
#   install_test.sh cmake     PREFIX WORK    the outside project by find_package, -O0 and -O2
#   install_test.sh pkgconfig PREFIX WORK    the same sources by pkg-config, -O0 and -O2
#   install_test.sh ldd       PREFIX         what the programs and libraries load
#   install_test.sh package   BUILD WORK     the Debian packages in a scratch root
# QMX_SANITIZE_FLAGS: the sanitizer flags of the build, which a program linked
# with its libraries needs as well. Exit code 77 is a skip.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
version="${QMX_VERSION:?}"
major="${version%%.*}"
san="${QMX_SANITIZE_FLAGS:-}"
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
    file="$prefix/lib/lib$lib.so.$version"
    [ -f "$file" ] || fail "$file missing"
    [ "$(readlink "$prefix/lib/lib$lib.so")" = "lib$lib.so.$major" ] || fail "lib$lib.so does not name lib$lib.so.$major"
    [ "$(readlink "$prefix/lib/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major does not name the file"
    soname="$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
    [ "$soname" = "lib$lib.so.$major" ] || fail "$file: SONAME '$soname'"
  done
  for program in "$prefix"/bin/*; do
    runpath="$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program: RUNPATH '$runpath'"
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
  examples="$prefix/share/doc/qmx-imager-dev/examples"
  if [ -f "$examples/CMakeLists.txt" ]; then
    rm -rf "$work/examples"
    cmake -S "$examples" -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$san" \
      >/dev/null || fail "configure the examples"
    cmake --build "$work/examples" >/dev/null || { cmake --build "$work/examples"; fail "build the examples"; }
  fi
  ;;

pkgconfig)
  prefix="$1" work="$2"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  [ "$(pkg-config --modversion qmxImgrSdk)" = "$version" ] || fail "qmxImgrSdk.pc version"
  mkdir -p "$work"
  for opt in -O0 -O2; do
    # shellcheck disable=SC2046
    cc -std=c11 $opt $san -Wall -Wextra -Werror "$here/consumer/consumer.c" -o "$work/pc_c$opt" \
      $(pkg-config --cflags --libs qmxImgrSdk TruelineBitmap) -Wl,-rpath,"$prefix/lib" || fail "C build ($opt)"
    # shellcheck disable=SC2046
    c++ -std=c++17 $opt $san -Wall -Wextra -Werror "$here/consumer/consumer.cpp" -o "$work/pc_cxx$opt" \
      $(pkg-config --cflags --libs qmxImager TruelineBitmap) -Wl,-rpath,"$prefix/lib" || fail "C++ build ($opt)"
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
  for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
  done
  rm -rf "$work"
  mkdir -p "$work/root"
  (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  runtime="$(ls "$work"/out/qmx-imager_"$version"_*.deb)"
  dev="$(ls "$work"/out/qmx-imager-dev_"$version"_*.deb)"
  depends="$(dpkg-deb -f "$runtime" Depends)"
  [[ "$(dpkg-deb -f "$dev" Depends)" == *"qmx-imager (= $version)"* ]] || fail "qmx-imager-dev does not depend on qmx-imager"
  # Listed whole first: grep -q would stop reading and break dpkg-deb's pipe.
  dev_files="$(dpkg-deb -c "$dev")"
  runtime_files="$(dpkg-deb -c "$runtime")"
  grep -q '/usr/include/qmxImgrSdk/qmxImgrSdk.h$' <<<"$dev_files" || fail "headers not in qmx-imager-dev"
  grep -q '/usr/lib/libqmxImgrSdk.so -> ' <<<"$dev_files" || fail "the link for -lqmxImgrSdk not in qmx-imager-dev"
  grep -q '/usr/lib/libqmxImgrSdk.so.1 -> ' <<<"$runtime_files" || fail "libqmxImgrSdk.so.1 not in qmx-imager"
  if grep -q '/usr/include' <<<"$runtime_files"; then fail "headers in the runtime package"; fi
  for deb in "$runtime" "$dev"; do dpkg-deb -x "$deb" "$work/root"; done
  root="$work/root"
  # Every library loaded from outside the packages comes from a package that the
  # runtime package depends on.
  deps="$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | sort -u)"
  # Direct dependencies only: the packages' own dependencies cover the rest.
  needed="$(while IFS= read -r f; do
    for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      # "name => path", or the loader itself by its path alone.
      path="$(ldd "$f" | awk -v n="$lib" '$1 == n && $2 == "=>" {print $3} $1 ~ ("/" n "$") {print $1}' | head -1)"
      [ -n "$path" ] || fail "${f#"$root"}: $lib not found"
      case "$(readlink -f "$path")" in "$(readlink -f "$root")"/*) ;; *) echo "$path" ;; esac
    done
  done < <(elf_files "$root") | sort -u)"
  while read -r path pkg; do
    [ "$pkg" != - ] || fail "$path is loaded but no Debian package holds it"
    echo "$deps" | grep -qx -- "$pkg" || fail "$path of $pkg is loaded, and qmx-imager does not depend on $pkg ($depends)"
  done < <(owners <<<"$needed")
  for program in trueline imager-sim qmxtool; do
    if [ "$program" != qmxtool ] || [ -e "$root/usr/bin/qmxtool" ]; then
      "$root/usr/bin/$program" --help >"$work/$program.help" || fail "$program --help"
      grep -qi usage "$work/$program.help" || fail "$program --help printed no usage"
    fi
  done
  # A C program against the installed files: the examples, and the consumer.
  export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig"
  sources=("$here/consumer/consumer.c")
  for example in "$root"/usr/share/doc/qmx-imager-dev/examples/*.c; do
    [ -e "$example" ] && sources+=("$example")
  done
  for source in "${sources[@]}"; do
    name="$(basename "$source" .c)"
    # shellcheck disable=SC2046
    cc -Wall -Wextra -Werror "$source" -o "$work/$name" \
      $(pkg-config --cflags --libs qmxImgrSdk TruelineBitmap) -Wl,-rpath,"$root/usr/lib" || fail "$name does not build"
  done
  "$work/consumer" "$work/page.bmp"
  # The binding finds the SDK of the packages beside itself.
  python="$(ls "$work"/out/python3-qmx_"$version"_all.deb)"
  [[ "$(dpkg-deb -f "$python" Depends)" == *"qmx-imager (>= $version)"* ]] || fail "python3-qmx does not depend on qmx-imager"
  dpkg-deb -x "$python" "$root"
  [ "$(env -u QMX_SDK_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" python3 -c \
       'import qmx, qmx._library as l; print(qmx.error_message(qmx.Result.TRIGGER_RELEASED), l.library()._name)')" = \
    "Trigger Released. $root/usr/lib/libqmxImgrSdk.so.1" ] || fail "qmx does not load the packaged SDK"
  echo "packages: $(basename "$runtime") $(basename "$dev"); Depends: $depends"
  ;;

*)
  fail "unknown test $cmd"
  ;;
esac
