#!/bin/sh
# Runs one example as a user would, in a fresh folder with settings of its
# own, and checks what it prints.
#   run_example.sh <example> <program> <folder>
set -eu
example=$1 program=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
export XDG_CONFIG_HOME="$dir/config"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Nothing but what the example prints itself: the library is quiet.
run() {
  status=0
  "$program" "$@" >out.txt 2>err.txt || status=$?
  [ "$status" -eq 0 ] || { cat out.txt err.txt; fail "$example exited $status"; }
  cat out.txt
  [ ! -s err.txt ] || { cat err.txt; fail "$example wrote to standard error"; }
}

case $example in
hash_file)
  # A published GOST 34.311 vector under the DKE No. 1 S-box.
  printf '\255\046\364\066\360\266\047\210\000\070\162\175\042\340\054\227\320\201\357\205\046\017\311\147\030\071\120\221\316\042\115\327' >message.bin
  run message.bin
  [ "$(cat out.txt)" = "Atfoo8EReIuxuKSJxeMwKIco8cMIws7AjgkmW/o5VZk=" ] || fail "wrong hash"
  # A file that is not there: 2, told on standard error, no output.
  if "$program" missing.bin >out.txt 2>err.txt; then fail "a missing file hashed"; fi
  grep -q '^hash_file: 2 ' err.txt || fail "$(cat err.txt)"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "more than the example's own line on standard error: $(cat err.txt)"
  ;;
protect_data)
  run 'pass phrase' 'the text to keep'
  grep -qx 'opened: the text to keep' out.txt || fail "not opened"
  grep -qx 'another password: 34' out.txt || fail "another password opened it"
  ;;
describe_certificate)
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj '/CN=Example Owner/O=Example' \
    -addext keyUsage=critical,digitalSignature,nonRepudiation -set_serial 0x1234AB >/dev/null 2>&1 || fail "openssl req"
  openssl x509 -in cert.pem -outform DER -out cert.der
  run cert.der
  grep -qx 'owner: Example Owner' out.txt || fail "owner"
  grep -qx 'issuer: Example Owner' out.txt || fail "issuer"
  grep -qix 'serial: 0*1234AB' out.txt || fail "serial"
  grep -qx 'key kind: 2, 2048 bits' out.txt || fail "key"
  ;;
check_certificate)
  # Nothing in a fresh installation vouches for this certificate: not usable.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj '/CN=Unknown Authority' >/dev/null 2>&1 || fail "openssl req"
  openssl x509 -in cert.pem -outform DER -out cert.der
  run cert.der
  grep -q '^status: [1-9]' out.txt || fail "an unknown authority's certificate passed"
  # Bytes that are no certificate: 33, and the example exits 1.
  printf 'not a certificate' >junk.der
  if "$program" junk.der >out.txt 2>err.txt; then fail "junk was checked"; fi
  grep -q '^status: 33 ' out.txt || fail "junk: $(cat out.txt)"
  ;;
*)
  fail "no example $example"
  ;;
esac
echo "$example: passed"
