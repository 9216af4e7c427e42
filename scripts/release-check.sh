#!/usr/bin/env bash
# release-check.sh: builds the Windows release a second time, from the last commit
# (git archive of HEAD, never uncommitted files) in another folder, later, under another
# umask and time zone, and fails unless its zip, SHA256SUMS and TOOLCHAIN.txt are byte
# for byte those of build/win32. Only the program is built in the copy (about two
# minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The copy has no history of its own: it is given the last commit's time.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

# build/win32 is built from the working tree: a change not committed reaches it but
# not the copy, and a release is made of a commit.
changed=$(git status --porcelain --untracked-files=no)
if [ -n "$changed" ]; then
  echo "the working tree differs from HEAD; build/win32 holds these changes, the copy does not:"
  echo "$changed"
fi

cmake --preset win32 >/dev/null
cmake --build --preset win32 --target release -j2 >/dev/null

work=$(mktemp -d "$root/build/release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/elsewhere/TovelWebHelper-rebuilt"
mkdir -p "$copy"
git archive --format=tar HEAD | tar --extract --directory="$copy"

(
  umask 077
  export TZ=Pacific/Kiritimati
  cd "$copy"
  cmake --preset win32 -DTOVEL_UNIT_TESTS_ONLY=ON >/dev/null
  cmake --build --preset win32 --target release -j2 >/dev/null
)

status=0
for file in SHA256SUMS TOOLCHAIN.txt $(cd build/win32/package && ls ./*.zip); do
  if cmp "build/win32/package/$file" "$copy/build/win32/package/$file"; then
    echo "the same: $file"
  else
    status=1
    # Says which tool differs.
    [ "$file" != TOOLCHAIN.txt ] || diff "build/win32/package/$file" "$copy/build/win32/package/$file" || true
  fi
done
# Says which member differs when the zips do.
[ $status -eq 0 ] || (cd "$work" && mkdir a b && unzip -q "$root"/build/win32/package/*.zip -d a &&
                      unzip -q "$copy"/build/win32/package/*.zip -d b && diff -r a b) || true
exit $status
