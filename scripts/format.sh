#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Applies the repository's .clang-format to every C++ and Objective-C++ file
# of the repository (.cc .cpp .c .h .hpp .mm .m), or checks that it has been.
#   scripts/format.sh            formats them in place
#   scripts/format.sh --check    changes nothing; names each file that isn't
#                                formatted, shows how it would change, and
#                                fails (status 1) when there is one
#   scripts/format.sh --help     this text
# CLANG_FORMAT names the program (default: clang-format, the one this machine
# has; its version is printed, since versions differ in small ways). The files
# are those git knows of, tracked or new, but not ignored ones (build folders).
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '3,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  ""|--check) ;;
  *) echo "format.sh: unknown argument '$1' (--help for more)" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "format.sh: one argument at most (--help for more)" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
tool="${CLANG_FORMAT:-clang-format}"
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format.sh: no $tool here (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format.sh: not in a git checkout: the files to format are the ones git knows of" >&2
  exit 1
fi

files=()
while IFS= read -r -d '' file; do
  # A file deleted in the work tree but still in the index has nothing to format.
  [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- \
  '*.cc' '*.cpp' '*.c' '*.h' '*.hpp' '*.mm' '*.m')
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no C++ or Objective-C++ files found" >&2
  exit 1
fi

if [ "${1:-}" != "--check" ]; then
  "$tool" -i --style=file -- "${files[@]}"
  echo "format.sh: ${#files[@]} files formatted with $("$tool" --version)"
  exit 0
fi

unformatted=0
for file in "${files[@]}"; do
  if ! "$tool" --style=file --dry-run -Werror -- "$file" >/dev/null 2>&1; then
    unformatted=$((unformatted + 1))
    echo "not formatted: $file"
    "$tool" --style=file -- "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - |
      sed 's/^/  /' || true
  fi
done
version="$("$tool" --version)"
if [ "$unformatted" -ne 0 ]; then
  echo "format.sh: $unformatted of ${#files[@]} files aren't formatted ($version); scripts/format.sh formats them" >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} files formatted ($version)"
