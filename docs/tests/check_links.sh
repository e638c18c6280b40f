#!/usr/bin/env bash
# Checks the links between README.md and the pages of docs/: every link to a page of this
# repository names a file that is there and, after "#", a heading that page has (as GitHub makes
# the anchor: lower case, punctuation other than "-" and "_" dropped, blanks turned into "-").
#   docs/tests/check_links.sh [SOURCE_DIR]
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 1
[ -f "$top/README.md" ] || { echo "check_links: no README.md in $top" >&2; exit 1; }

# The anchors of a page, one a line.
anchors() {
    awk '/^```/ { fence = !fence; next } !fence && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

bad=0
links=0
for page in "$top"/README.md "$top"/docs/*.md; do
    [ -f "$page" ] || continue
    name=${page#"$top"/}
    dir=$(dirname "$page")
    # Each link outside code: its line number and its target.
    while IFS=$'\t' read -r line target; do
        links=$((links + 1))
        case "$target" in http://* | https://* | mailto:*) continue ;; esac
        file=${target%%#*}
        anchor=
        [[ "$target" == *"#"* ]] && anchor=${target#*#}
        if [ -z "$file" ]; then
            file=$page
        else
            file="$dir/$file"
        fi
        if [ ! -e "$file" ]; then
            echo "$name:$line: the link to $target leads to no file" >&2
            bad=$((bad + 1))
        elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
            echo "$name:$line: the link to $target names no heading of ${file#"$top"/}" >&2
            bad=$((bad + 1))
        fi
    done < <(awk '/^```/ { fence = !fence; next }
                  !fence {
                      rest = $0
                      while (match(rest, /\]\([^) ]+\)/)) {
                          print NR "\t" substr(rest, RSTART + 2, RLENGTH - 3)
                          rest = substr(rest, RSTART + RLENGTH)
                      }
                  }' "$page")
done
echo "check_links: $links links, $bad broken"
[ "$bad" -eq 0 ]
