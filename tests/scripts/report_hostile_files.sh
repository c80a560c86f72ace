#!/usr/bin/env bash
# Report mode against files it did not make: a full disk keeps the older
# report whole, a link another user planted is refused while root's own is
# followed, a pipe is written in place, and a settings file that is a FIFO
# or a link to /dev/zero neither holds the report up nor is read.
#   bash report_hostile_files.sh KESTROVA_BINARY SOURCE_DIR
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
unshare -m true 2>/dev/null || { echo "cannot make a mount namespace"; exit 77; }
nobody=$(id -u nobody 2>/dev/null) || { echo "no user nobody"; exit 77; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/home"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

run() {  # the program's arguments; standard output and error to $tmp/out and $tmp/err
    env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
        timeout 60 "$bin" "$@" >"$tmp/out" 2>"$tmp/err"
}
is_report() { head -1 "$1" | grep -q 'Hardware report'; }

# A full disk: a tmpfs holds an older complete report and leaves half the
# size of a report written just before it free, in whole pages, so the new
# one cannot fit. Exit 1 with the message, the old report as it was, no
# temporary file left.
cat >"$tmp/full.sh" <<'INNER'
set -u
bin=$1 dir=$2 home=$3
program() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
        timeout 60 "$bin" --report "$@"
}
size=$(program | wc -c)
[ "$size" -ge 16384 ] || exit 4
free_pages=$(( (size / 2 + 4095) / 4096 ))
pages=$(( (2 * size + 4095) / 4096 + free_pages ))
mount -t tmpfs -o size=$(( pages * 4 ))k none "$dir" || exit 77
yes 'an older complete report' | head -c $(( (pages - free_pages) * 4096 )) >"$dir/report.txt"
cp "$dir/report.txt" "$home/old"
program "$dir/report.txt" >/dev/null 2>"$home/full.err"
status=$?
same=0; cmp -s "$home/old" "$dir/report.txt" || same=1
[ $status -eq 1 ] || exit 1
[ $same -eq 0 ] || exit 2
[ "$(ls -A "$dir")" = report.txt ] || exit 3
exit 0
INNER
mkdir "$tmp/full"
unshare -m -- /bin/sh -c 'mount --make-rprivate / && exec bash "$0" "$@"' "$tmp/full.sh" "$bin" "$tmp/full" "$tmp/home"
case $? in
0) grep -qx "Konnte $tmp/full/report.txt nicht schreiben" "$tmp/home/full.err" ||
       bad "full disk: no message ($(cat "$tmp/home/full.err"))" ;;
77) echo "no tmpfs here: full-disk case skipped" ;;
1) bad "full disk: reported success" ;;
2) bad "full disk: the older report was damaged" ;;
3) bad "full disk: a temporary file was left" ;;
4) bad "full disk: the report to measure the disk by was too short" ;;
*) bad "full disk: the case could not run" ;;
esac

# Links at the report's name. In a folder of another user, a link of that
# user: refused, its target untouched (root followed it before). Root's own
# link: followed, the file it names replaced, the link kept.
mkdir "$tmp/theirs" "$tmp/data"
chown "$nobody" "$tmp/theirs"
echo keep >"$tmp/data/victim"
ln -s ../data/victim "$tmp/theirs/report.txt"
chown -h "$nobody" "$tmp/theirs/report.txt"
run --report "$tmp/theirs/report.txt"
[ $? -eq 1 ] || bad "another user's link: exit status not 1"
grep -qx "Konnte $tmp/theirs/report.txt nicht schreiben" "$tmp/err" || bad "another user's link: no message"
[ "$(cat "$tmp/data/victim")" = keep ] || bad "another user's link: its target was written"
[ -L "$tmp/theirs/report.txt" ] || bad "another user's link was replaced"

mkdir "$tmp/mine"
ln -s ../data/own "$tmp/mine/report.txt"
echo old >"$tmp/data/own"
run --report "$tmp/mine/report.txt"
[ $? -eq 0 ] || bad "own link: exit status not 0"
is_report "$tmp/data/own" || bad "own link: the file it names holds no report"
[ -L "$tmp/mine/report.txt" ] || bad "own link was replaced by a file"
[ "$(ls -A "$tmp/data" | sort | tr '\n' ' ')" = "own victim " ] || bad "own link: files left in the folder"

# A pipe named as the report: written in place.
env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" LANGUAGE=en LC_ALL=C.UTF-8 \
    timeout 60 "$bin" --report /proc/self/fd/1 2>/dev/null | cat >"$tmp/piped"
[ "${PIPESTATUS[0]}" -eq 0 ] || bad "pipe: exit status not 0"
is_report "$tmp/piped" || bad "pipe: no report came through"

# Settings files that are none: the report comes all the same, one line on
# standard error names the file, which stays as it was.
cfg="$tmp/home/.config/Kestrova"
mkdir -p "$cfg"
for kind in fifo devzero; do
    rm -f "$cfg/settings.json"
    case $kind in
    fifo) mkfifo "$cfg/settings.json" ;;
    devzero) ln -s /dev/zero "$cfg/settings.json" ;;
    esac
    # A reader without end stops at 1 GiB of address space here.
    (ulimit -v 1048576; run --report)
    status=$?
    [ $status -eq 0 ] || bad "settings $kind: exit status $status"
    is_report "$tmp/out" || bad "settings $kind: no report"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] && grep -q "$cfg/settings.json" "$tmp/err" ||
        bad "settings $kind: not one line naming the file ($(head -c 200 "$tmp/err"))"
    case $kind in
    fifo) [ -p "$cfg/settings.json" ] || bad "settings fifo: replaced" ;;
    devzero) [ -L "$cfg/settings.json" ] || bad "settings devzero: replaced" ;;
    esac
done

[ $fail -eq 0 ] && echo "report against hostile files: all checks passed"
exit $fail
