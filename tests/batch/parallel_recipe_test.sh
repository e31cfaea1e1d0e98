#!/usr/bin/env bash
# The GNU parallel recipe of docs/SCALE-OUT.md, for real: a small tree of pictures through
# dist/scale-out/norvale-parallel on this machine (-S :), then through SSH to 127.0.0.1 when an
# SSH server can be started here as the current user (otherwise that part is skipped, said so).
# Every result is checked: present, a PNG, twice the picture's size, and nothing left to do; a name
# that is not UTF-8 goes through by its bytes; what the walk leaves out is named and the recipe's
# status says so (3).
# Usage: parallel_recipe_test.sh <app folder with norvale-batch and Data.spa> <source tree>
set -euo pipefail
app=$1
source_tree=$2
recipe="$source_tree/dist/scale-out/norvale-parallel"
work=$(mktemp -d "${TMPDIR:-/tmp}/norvale-parallel-test.XXXXXX")
sshd_pid=""
cleanup() {
  [ -z "$sshd_pid" ] || kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/temp"
export TEMP="$work/temp"
export NORVALE_BATCH="$app/norvale-batch"
cd "$work"

mkdir -p "pics/sub/deeper"
convert -size 16x16 plasma:fractal "pics/one.png"
convert -size 16x12 gradient:red-blue "pics/sub/two.jpg"
convert -size 12x16 plasma:fractal "pics/sub/deeper/three four.bmp"
latin1=$(printf 'caf\351')  # "cafe" with an accent in Latin-1: no UTF-8
convert -size 8x8 plasma:fractal "pics/$latin1.png"
# A link to a folder beside the tree: not followed, and said.
mkdir elsewhere
convert -size 8x8 plasma:fractal "elsewhere/not-mine.png"
ln -s ../elsewhere pics/linked
note="left out: pics/linked: symbolic link to a folder, not followed"
expected=("one-out.png 32x32" "sub/two-out.png 32x24" "sub/deeper/three four-out.png 24x32" "$latin1-out.png 16x16")

check() {
  local out=$1 entry name size
  for entry in "${expected[@]}"; do
    name=${entry% *}
    size=${entry##* }
    [ "$(identify -format '%m %wx%h' "$out/$name")" = "PNG $size" ] || { echo "FAIL: $out/$name is not a $size PNG"; exit 1; }
  done
  [ "$(find "$out" -type f | wc -l)" -eq "${#expected[@]}" ] || { echo "FAIL: other files in $out:"; find "$out"; exit 1; }
  [ -z "$("$NORVALE_BATCH" --dry-run --method pho3 --output "$out" pics 2>/dev/null)" ] || { echo "FAIL: pictures left to do"; exit 1; }
  [ -z "$(ls -A | grep '^\.norvale-')" ] || { echo "FAIL: the recipe left its bundle behind"; exit 1; }
}

# Runs the recipe with "$@"; it must end with status 3 and name what the walk left out.
run_recipe() {
  local status=0
  "$recipe" "$@" 2> "$work/recipe.err" || status=$?
  cat "$work/recipe.err" >&2
  [ "$status" -eq 3 ] || { echo "FAIL: the recipe ended with status $status, not 3"; exit 1; }
  grep -qF "$note" "$work/recipe.err" || { echo "FAIL: the recipe did not say: $note"; exit 1; }
}

echo "== local: -S :"
run_recipe -S : --jobs 2 --output out-local pics -- --method pho3 --zoom 2
check out-local
echo "local: all ${#expected[@]} results checked"

echo "== SSH to 127.0.0.1"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
skip() { echo "SSH part skipped: $*"; exit 0; }
[ -x "$sshd" ] || skip "no sshd"
mkdir -m 700 "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
cp "$work/ssh/user_key.pub" "$work/ssh/authorized_keys"
# Privilege separation needs this folder; only root may make it.
[ -d /run/sshd ] || { [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd; } || skip "/run/sshd is missing and cannot be made"
port=$((20000 + RANDOM % 20000))
cat > "$work/ssh/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxSessions 20
MaxStartups 20
AcceptEnv TEMP
CONFIG
"$sshd" -D -f "$work/ssh/sshd_config" -E "$work/ssh/sshd.log" &
sshd_pid=$!
ssh_command="ssh -p $port -i $work/ssh/user_key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=$work/ssh/known_hosts"
for _ in $(seq 50); do
  $ssh_command 127.0.0.1 true 2>/dev/null && break
  kill -0 "$sshd_pid" 2>/dev/null || skip "sshd did not start: $(tail -1 "$work/ssh/sshd.log")"
  sleep 0.1
done
$ssh_command 127.0.0.1 true 2>/dev/null || skip "no SSH login to 127.0.0.1: $(tail -1 "$work/ssh/sshd.log")"
echo "$ssh_command 127.0.0.1" > "$work/hosts"
# The remote jobs use this test's private temporary folder too (--env), not the user's.
run_recipe --sshloginfile "$work/hosts" --jobs 2 --env TEMP --output out-ssh pics -- --method pho3 --zoom 2
check out-ssh
[ -z "$(ls -A ~ | grep '^\.norvale-')" ] || { echo "FAIL: the recipe left files in the remote home"; exit 1; }
echo "SSH: all ${#expected[@]} results checked"
