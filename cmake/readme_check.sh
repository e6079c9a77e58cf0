#!/bin/sh
# readme_check.sh <source root>: what the README and docs/ name exists. Every
# relative link leads to a file, every `make <target>` is a target of the
# Makefile, and every path in backquotes that starts in one of the
# repository's own folders is there (but what the build makes).
set -u
root=$1
cd "$root" || exit 2
failed=0
say() {
  echo "$1"
  failed=1
}

for page in README.md docs/*.md; do
  dir=$(dirname "$page")
  # ](target) links that are neither addresses nor anchors
  for target in $(grep -o '](\([^)#]*\))' "$page" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:'); do
    [ -e "$dir/$target" ] || say "$page: the link $target leads nowhere"
  done
  for target in $(grep -o '`make [a-z-]*' "$page" | sed 's/^`make //' | sort -u); do
    grep -q "^$target:" Makefile || say "$page: make $target is no target of the Makefile"
  done
  for path in $(grep -o '`[^` ]*`' "$page" | tr -d '`' | sort -u); do
    case $path in
      base/* | qv/* | termd/* | web/* | desktop/* | scripts/* | assets/* | cmake/* | docs/* | tests/* | bench/*)
        # a folder's own wording ("<program>") is no path; web/dist is built
        case $path in *'<'* | web/dist*) continue ;; esac
        [ -e "$path" ] || say "$page: $path is not in the repository"
        ;;
    esac
  done
done
exit $failed
