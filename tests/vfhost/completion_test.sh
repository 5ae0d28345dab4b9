#!/usr/bin/env bash
# vfhost's bash completion, called the way bash calls it: for each command
# line of the table below (the cursor at its end) the words it offers. It
# runs the vfhost under test, found on the PATH like an installed one, in a
# folder holding picture.png, clip.mp4 and the folder frames/.
# Usage: completion_test.sh VFHOST COMPLETION_SCRIPT
vfhost="$(realpath "$1")"
script="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch picture.png clip.mp4
mkdir frames
PATH="$(dirname "$vfhost"):$PATH"
# shellcheck source=/dev/null
source "$script"
failed=0

# The words offered for LINE, sorted, on one line. bash makes "=" a word of
# its own ("--audio=co" is "--audio" "=" "co"), and a line ending in a space
# has an empty word at the cursor.
offered() {
  local line="$1"
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _vfhost
  [ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | xargs
}

expect() {
  local line="$1" expected="$2" actual
  actual="$(offered "$line")"
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: '$line' offers '$actual', expected '$expected'" >&2
    failed=1
  fi
}

if ! complete -p vfhost 2>/dev/null | grep -q -- '-F _vfhost'; then
  echo "FAIL: the script registers no completion for vfhost" >&2
  failed=1
fi

# Commands and options.
expect "vfhost " "demo film info params render"
expect "vfhost re" "render"
expect "vfhost -" "--help --version -h"
expect "vfhost render --au" "--audio"
expect "vfhost render --a" "--allow-gaps --audio"
expect "vfhost demo -" "--format --help --output -h -o"
expect "vfhost demo --format png -" "--format --help --output -h -o"
# Fixed values, also after "=".
expect "vfhost render --audio " "copy drop"
expect "vfhost render --audio=" "copy drop"
expect "vfhost render --audio=d" "drop"
expect "vfhost demo --format " "bmp png"
# Module names beside the program, and files for a module path.
expect "vfhost info Sund" "SundBlue SundGreen SundRed"
expect "vfhost info SundBlue SundR" "SundRed"
expect "vfhost render Sund" "SundBlue SundGreen SundRed"
expect "vfhost params SundG" "SundGreen"
expect "vfhost film ./p" "./picture.png"
# Option values are no positional arguments; flags have none.
expect "vfhost render --key 0:0:10 SundG" "SundGreen"
expect "vfhost render --key=0:0:10 SundG" "SundGreen"
expect "vfhost render --progress SundG" "SundGreen"
expect "vfhost render --vcodec SundG" ""
# Files where a file goes, nothing for numbers, keys or past the last argument.
expect "vfhost render SundBlue p" "picture.png"
expect "vfhost render SundBlue picture.png -o c" "clip.mp4"
expect "vfhost render SundBlue picture.png --output=c" "clip.mp4"
expect "vfhost film SundRed --frames f" "frames"
expect "vfhost demo -o f" "frames"
expect "vfhost render SundBlue picture.png p" ""
expect "vfhost render -j " ""
expect "vfhost render --key " ""
expect "vfhost params SundRed --frames " ""
expect "vfhost demo " ""

# Every command offers exactly the options its --help lists.
for command in info render film params demo; do
  listed="$("$vfhost" "$command" --help | grep -Eo '^  -[^ ]+' | tr , '\n' | sed 's/^ *//' |
    LC_ALL=C sort | xargs)"
  expect "vfhost $command -" "$listed"
done

[ "$failed" -eq 0 ] && echo "completion: every case offers what it should"
exit "$failed"
