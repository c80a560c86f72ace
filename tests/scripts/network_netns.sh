#!/usr/bin/env bash
# The network node inside a network namespace made here: a veth pair and a
# labelled IPv4 alias, whose address must appear under its interface.
# Nothing leaves the namespace; it is removed at the end.
set -u
bin=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
command -v ip >/dev/null || { echo "no ip"; exit 77; }
lines=$("$bin" --report 2>/dev/null | wc -l)
[ "$lines" -ge 5 ] || { echo "report mode not available"; exit 77; }

ns=kestrova-test-$$
ip netns add "$ns" || { echo "cannot create a network namespace"; exit 77; }
trap 'ip netns del "$ns" 2>/dev/null' EXIT
ip -n "$ns" link add kvA type veth peer name kvB || exit 77
ip -n "$ns" addr add 192.0.2.1/24 dev kvA
ip -n "$ns" addr add 192.0.2.2/24 label kvA:1 dev kvA
ip -n "$ns" link set kvA up
ip -n "$ns" link set kvB up

out=$(ip netns exec "$ns" env LANGUAGE=en LC_ALL=C.UTF-8 "$bin" --report)
fail=0
check() { grep -qF -- "$1" <<<"$out" || { echo "missing: $1"; fail=1; }; }
check "kvA"
check "kvB"
check "192.0.2.1  /  255.255.255.0"
check "192.0.2.2  /  255.255.255.0"
# Both addresses in the overview line of kvA.
grep -E "kvA .*192\.0\.2\.1, 192\.0\.2\.2" <<<"$out" >/dev/null || { echo "overview lacks the alias"; fail=1; }
# The alias is no interface of its own.
grep -q "kvA:1" <<<"$out" && { echo "alias shown as an interface"; fail=1; }
[ $fail -eq 0 ] && echo "network namespace check passed"
exit $fail
