# Shell helpers of the package tests.

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
step() { echo "== $*"; }

# The one package that build_deb.sh made in OUT.
the_deb() {
  local debs=("$1"/tarvo_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tarvo_*.deb in $1: ${debs[*]}"
  echo "${debs[0]}"
}
