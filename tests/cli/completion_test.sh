#!/usr/bin/env bash
# The bash completions of the four programs, each run as bash runs it:
#   completion_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
src="$1" bin="$2"
export PATH="$bin:$PATH"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QMX_SETTINGS="$work/settings.toml"
printf '[[ports]]\ndriver = %s\nname = "COM42"\npath = "%s"\n' "'\\Device\\RORADU41'" "$work/tty" >"$QMX_SETTINGS"
touch "$work/tty" "$work/app.qfw" "$work/apple.txt"
for f in qmxtool trueline imager-sim mkfirmware; do
  # shellcheck disable=SC1090
  source "$src/completions/$f" || { echo "FAIL: $f does not load"; exit 1; }
done

failures=0
# expect "LINE" "WORDS": the completions of the last word of LINE ("" for a new word), sorted.
expect() {
  local line="$1" want="$2" fn
  read -r -a COMP_WORDS <<<"$line"
  [[ "$line" == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  fn="$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')"
  COMPREPLY=()
  "$fn"
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')"
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "qmxtool in" "info"
expect "qmxtool s" "send set symbology"
expect "qmxtool --tr" "--trace"
expect "qmxtool info CO" "COM1 COM42"
expect "qmxtool get COM42 be" "beeper"
expect "qmxtool defaults COM42 sy" "symbology"
expect "qmxtool symbology COM42 code3" "code32 code39"
expect "qmxtool symbology COM42 code39 o" "off on"
expect "qmxtool image COM42 --format tif" "tiff tiff-packbits tiff8"
expect "qmxtool image COM42 --au" "--auto-crop"
expect "qmxtool upgrade COM42 $work/app" "$work/app.qfw $work/apple.txt"
expect "qmxtool --trace $work/appl" "$work/apple.txt"
expect "qmxtool capture COM42 --count " ""
expect "trueline " "page read verify"
expect "trueline verify --b" "--baud"
expect "trueline verify --baud 92" "921600"
expect "trueline page --product " "RV10 RV50"
expect "trueline page --paper " "a4 letter"
expect "trueline read --port COM4" "COM42"
expect "trueline page --pdf $work/app" "$work/app.qfw $work/apple.txt"
expect "imager-sim --profile r" "rv10 rv50"
expect "imager-sim --fault download=" "download=badcrc download=nak download=stall, download=vanish,"
expect "imager-sim --log-" "--log-file"
expect "mkfirmware --kind " "application boot"
expect "mkfirmware --ch" "--check"
expect "mkfirmware --check $work/app." "$work/app.qfw"
[ $failures -eq 0 ] || exit 1
echo "completions: all cases pass"
