#!/usr/bin/env bash
# make uninstall PREFIX=...: removes what an install of actTower wrote into PREFIX, by its list
# PREFIX/share/actTower/install_manifest.txt (whichever build installed it): the files it
# names, then the folders it names as made by the install (a line ending in '/'), each only
# once it is empty. A file the install did not write stays, so does every folder that holds
# one, and every folder that was there before the install, even an empty one.
set -euo pipefail
if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: scripts/uninstall.sh PREFIX" >&2
  exit 2
fi
prefix=${1%/}
manifest="$prefix/share/actTower/install_manifest.txt"
if [[ ! -f $manifest ]]; then
  echo "uninstall.sh: '$prefix' holds no install of actTower: '$manifest' is missing" >&2
  exit 1
fi
# The list names the files under the prefix the install was given, in whichever spelling;
# its last line is the list itself, which says what that prefix was.
mapfile -t files <"$manifest"
listed=${files[${#files[@]}-1]}
installed=${listed%/share/actTower/install_manifest.txt}
if [[ $listed == "$installed" || -z $installed ]]; then
  echo "uninstall.sh: '$manifest' is not an install list of actTower (its last line is '$listed')" >&2
  exit 1
fi
for file in "${files[@]}"; do
  if [[ $file != "$installed"/* || $file == *"/../"* || $file == *"/.." || $file == *"/./"* ]]; then
    echo "uninstall.sh: '$manifest' names '$file', outside the prefix it was installed into ('$installed'); nothing removed" >&2
    exit 1
  fi
done
removed=0 gone=0 folders=()
for file in "${files[@]}"; do
  path="$prefix/${file#"$installed"/}"
  if [[ $file == */ ]]; then
    folders+=("${path%/}")
  elif [[ -L $path || -f $path ]]; then
    rm -f -- "$path"
    removed=$((removed + 1))
  else
    gone=$((gone + 1))
  fi
done
# The deepest first, so that a folder emptied of folders goes too.
if ((${#folders[@]} > 0)); then
  printf '%s\n' "${folders[@]}" | awk -F/ '{ print NF "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r folder; do rmdir -- "$folder" 2>/dev/null || true; done
fi
message="uninstall.sh: removed $removed files of actTower from '$prefix'"
((gone == 0)) || message+=" ($gone files it listed were gone already)"
echo "$message"
