#!/usr/bin/env bash
# Checks a program's manual page and bash completion against its --help:
#   check_program_docs.sh PROGRAM PAGE COMPLETION
# every option --help lists is on the page (as man renders it) and offered by the completion;
# the page renders without a warning; the completion offers the values its options take.
set -uo pipefail
program=$1 page=$2 completion=$(realpath "$3")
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
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "the page has no $section section"
done
sed -n '/^SEE ALSO$/,$p' <<<"$text" | grep -Eq '^ +([A-Za-z-]+\(1\), )*[A-Za-z-]+\(1\)$' \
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

# Values: each option offers every word it takes: those its dump lists (--entry's and
# --board-present's "!" forms, each "!" written \! so that history expansion leaves them be), else those of
# its value list in --help; in both spellings, "--option value" and "--option=value".
dump=$(ASAN_OPTIONS=detect_leaks=0 "$program" --dump-options) || fail "--dump-options did not end with 0"
declare -A words=()
while read -r option values; do
    words[$option]=$(tr '|' '\n' <<<"$values" | grep -E '^[[:alnum:]]+$' | grep -Ev '^[A-Z]+$')
done < <(grep -E '^  --[a-z-]+ <[^>]*\|' <<<"$help" | sed -E 's/^  (--[a-z-]+) <([^>]*)>.*/\1 \2/')
while IFS=$'\t' read -r _ option rest; do
    words[$option]=$(tr '\t' '\n' <<<"$rest")
done < <(grep -P '^values\t' <<<"$dump")
for option in "${!words[@]}"; do
    want=$(sed 's/!/\\!/g' <<<"${words[$option]}" | sort)
    [ -n "$want" ] || continue
    got=$(complete_words "$option" "" | sort)
    [ "$got" = "$want" ] || fail "$option offers '$(echo $got)', not '$(echo $want)'"
    got=$(complete_words "$option" = "" | sort)
    [ "$got" = "$want" ] || fail "$option= offers '$(echo $got)', not '$(echo $want)'"
    if grep -q '^!' <<<"${words[$option]}"; then
        for typed in '!' '\!'; do
            got=$(complete_words "$option" "$typed" | sort)
            [ "$got" = "$(grep '^\\!' <<<"$want")" ] || fail "$option $typed offers '$(echo $got)'"
        done
    fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/image.sre"
for option in "${options[@]}"; do
    case $option in --trace|--log|--loader)
        got=$(complete_words "$option" "$dir/im")
        [ "$got" = "$dir/image.sre" ] || fail "$option offers '$got' for a file name" ;;
    esac
done
# Model names: from the INI files of the working folder, or of --base's folder; a model
# without a caption is not offered; folders as well.
if grep -qP '^models\t' <<<"$dump"; then
    mkdir -p "$dir/base/sub"
    printf '[INIFiles]\r\ncustomer = C.ini\r\n' >"$dir/base/Quorra.ini"
    printf '[buttons]\nButton1=Alpha One\nButton3=\n[Dirs]\ndir1 = A1\n' >"$dir/base/C.ini"
    want=$(printf '%s\n' "Alpha One" A1 VR-20 VR20 TX37 sub | sort -u)
    got=$(cd "$dir/base" && complete_words --model "" | sort -u)
    [ "$got" = "$want" ] || fail "--model offers '$(echo $got)', not '$(echo $want)'"
    got=$(complete_words --base "$dir/base" --model "Al" | sort -u)
    [ "$got" = "Alpha One" ] || fail "--model after --base offers '$(echo $got)', not 'Alpha One'"
    got=$(cd "$dir" && complete_words --model "" | grep -vx base | sort -u)
    want=$(printf '%s\n' VR-10 VR10 VR-20 VR20 TX31 TX37 | sort -u)
    [ "$got" = "$want" ] || fail "--model without INI files offers '$(echo $got)', not '$(echo $want)'"
fi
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
