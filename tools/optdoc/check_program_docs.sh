#!/usr/bin/env bash
# Checks a program's manual page and bash completion against its --help:
#   check_program_docs.sh PROGRAM PAGE COMPLETION
# every option --help lists is on the page (as man renders it) and offered by the completion;
# the page renders without a warning; the completion offers the values its options take.
set -uo pipefail
program=$1 page=$2 completion=$3
name=$(basename "$program")
failures=0
fail() { echo "FAIL: $name: $*"; failures=$((failures + 1)); }

help=$(ASAN_OPTIONS=detect_leaks=0 "$program" --help) || fail "--help did not end with 0"
# Option lines of --help are indented by two spaces, their wrapped text by more.
mapfile -t options < <(grep -E '^  -' <<<"$help" | sed -E 's/^  //; s/ {2,}.*//; s/ <[^>]*>//; s/ [A-Z][A-Z0-9:,|.]*$//' \
                        | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' | grep -E '^-')
[ "${#options[@]}" -ge 5 ] || fail "found only ${#options[@]} options in --help"

# The page parses: groff warns about nothing, man renders it.
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>&1 >/dev/null)
[ -z "$rendered" ] || fail "man -l says: $rendered"
text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | sed -e "s/.\x08//g")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "the page has no $section section"
done
sed -n '/^SEE ALSO$/,$p' <<<"$text" | grep -Eq '^ +([a-z-]+\(1\), )*[a-z-]+\(1\)$' \
    || fail "SEE ALSO is not a list of pages such as name(1)"

# The completion: every option offered after a dash, and a value for the options that have fixed
# ones. COMP_WORDS as bash sets them.
bash -n "$completion" || fail "the completion is not valid bash"
complete_words() {  # complete_words WORD... : what the completion offers for the last word
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
             fn=$(complete -p "${COMP_WORDS[0]}" | sed -E "s/.*-F ([^ ]+).*/\1/"); "$fn"; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$completion" "$name" "$@"
}
offered=$(complete_words -)
for option in "${options[@]}"; do
    grep -Eq -- "(^|[^-[:alnum:]])$option([^-[:alnum:]]|\$)" <<<"$text" || fail "$option is not on the page"
    grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done

# Values: each --help option with a value list offers those words, --port the serial devices, a
# FILE a file name.
while read -r option values; do
    want=$(tr '|' '\n' <<<"$values" | grep -E '^[[:alnum:]]+$' | grep -Ev '^[A-Z]+$' | sort)
    [ -n "$want" ] || continue
    got=$(complete_words "$option" "" | sort)
    [ "$got" = "$want" ] || fail "$option offers '$(echo $got)', not '$(echo $want)'"
    got=$(complete_words "$option" = "" | sort)
    [ "$got" = "$want" ] || fail "$option= offers '$(echo $got)', not '$(echo $want)'"
done < <(grep -E '^  --[a-z-]+ <[^>]*\|' <<<"$help" | sed -E 's/^  (--[a-z-]+) <([^>]*)>.*/\1 \2/')
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/image.sre"
for option in "${options[@]}"; do
    case $option in --trace|--log|--loader)
        got=$(complete_words "$option" "$dir/im")
        [ "$got" = "$dir/image.sre" ] || fail "$option offers '$got' for a file name" ;;
    esac
done
if grep -qx -- --port <<<"$(printf '%s\n' "${options[@]}")"; then
    got=$(complete_words --port /dev/tty)
    want=$(ls -d /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* 2>/dev/null | sort)
    [ "$(sort <<<"$got")" = "$want" ] || fail "--port offers '$(echo $got)', not the devices '$(echo $want)'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$name: $failures failed"
    exit 1
fi
echo "$name: ${#options[@]} options on the page and in the completion"
