#!/usr/bin/env bash
# Creates the TLS credentials of this installation when they are missing:
#
#   <data folder>/tls/ca-cert.pem    the installation's own CA (trust this one)
#   <data folder>/tls/ec-cert.pem    ECDSA P-384 leaf  } CN "localhost",
#   <data folder>/tls/ec-key.pem                       } subjectAltName
#   <data folder>/tls/rsa-cert.pem   RSA-4096 leaf     } DNS "localhost" and
#   <data folder>/tls/rsa-key.pem                      } IP 127.0.0.1
#
# The CA signs the two leaf certificates and its private key is then destroyed,
# so nothing can ever issue another certificate under it. The CA is valid for
# 10 years, the leaf certificates for 825 days; to renew them, remove the tls
# folder, run this script again and trust the new CA in place of the old one. The key files are
# mode 0600 and belong to the user running this script (the service refuses
# them otherwise). When all five files exist nothing is changed.
#
# Usage: make-tls-credentials.sh [data folder]
#   The data folder defaults to the service's: $TOLVANEST_PROGRAMDATA (or
#   $TOLVANEST_DRIVE/ProgramData, or ~/.local/share/tolvanest/drive_c/ProgramData)
#   followed by /VellacorTolvanestMain.
# Needs certtool (Debian package gnutls-bin).
set -euo pipefail

say() { printf 'make-tls-credentials: %s\n' "$*"; }

if [ $# -ge 1 ] && [ -n "$1" ]; then
  data="$1"
else
  if [ -n "${TOLVANEST_PROGRAMDATA:-}" ]; then
    programdata="$TOLVANEST_PROGRAMDATA"
  else
    drive="${TOLVANEST_DRIVE:-${XDG_DATA_HOME:-$HOME/.local/share}/tolvanest/drive_c}"
    programdata="$drive/ProgramData"
  fi
  data="$programdata/VellacorTolvanestMain"
fi
tls="$data/tls"
files=(ca-cert.pem ec-cert.pem ec-key.pem rsa-cert.pem rsa-key.pem)

print_trust_hint() {
  cat <<EOF

To let a browser reach the service without a certificate warning, trust this
installation's CA certificate (only this one file, never a key):
  $tls/ca-cert.pem
  Chromium / Chrome (Linux, per user):
    certutil -d sql:\$HOME/.pki/nssdb -A -t "C,," -n "Tolvanest local CA" -i "$tls/ca-cert.pem"
    (certutil: Debian package libnss3-tools)
  Firefox: Settings > Privacy & Security > Certificates > View Certificates >
    Authorities > Import, choose the file, tick "Trust this CA to identify websites".
  The whole system (curl, wget, ...), as root:
    cp "$tls/ca-cert.pem" /usr/local/share/ca-certificates/tolvanest-local-ca.crt
    update-ca-certificates
EOF
}

complete=1
for f in "${files[@]}"; do
  [ -s "$tls/$f" ] || complete=0
done
if [ "$complete" = 1 ]; then
  say "credentials present in $tls; nothing changed"
  print_trust_hint
  exit 0
fi

command -v certtool >/dev/null 2>&1 || { say "certtool not found (install gnutls-bin)"; exit 1; }

umask 077
mkdir -p "$tls"
chmod 700 "$tls"
work="$(mktemp -d "$tls/.new-XXXXXX")"
cleanup() {
  if [ -d "$work" ]; then
    # Whatever happens, no private key stays behind in the scratch folder.
    find "$work" -type f -name '*key*' -exec shred -u {} + 2>/dev/null || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT

host="$(hostname 2>/dev/null || echo localhost)"
# A random serial number certtool takes: 1 to 2^62 - 1 (it refuses numbers
# above the signed 64-bit range, which half of all 64-bit values are).
random_serial() {
  echo $(( 0x$(od -An -N8 -tx8 /dev/urandom | tr -d ' ') & 0x3FFFFFFFFFFFFFFF | 1 ))
}
cat >"$work/ca.tmpl" <<EOF
cn = "Tolvanest local CA ($host, $(date -u +%Y-%m-%dT%H:%M:%SZ))"
organization = "Tolvanest installation"
serial = $(random_serial)
expiration_days = 3650
ca
cert_signing_key
crl_signing_key
path_len = 0
EOF
leaf_template() {
  cat <<EOF
cn = "localhost"
dns_name = "localhost"
ip_address = "127.0.0.1"
serial = $(random_serial)
expiration_days = 825
tls_www_server
signing_key
$1
EOF
}
leaf_template "" >"$work/ec.tmpl"
leaf_template "encryption_key" >"$work/rsa.tmpl"

say "creating the installation CA (RSA-4096) in $tls"
certtool --generate-privkey --key-type=rsa --bits=4096 --no-text --outfile "$work/ca-key.pem" 2>/dev/null
certtool --generate-self-signed --load-privkey "$work/ca-key.pem" --template "$work/ca.tmpl" \
         --hash=SHA384 --no-text --outfile "$work/ca-cert.pem" 2>/dev/null

say "creating the EC P-384 and RSA-4096 certificates for localhost and 127.0.0.1"
certtool --generate-privkey --key-type=ecdsa --curve=secp384r1 --no-text --outfile "$work/ec-key.pem" 2>/dev/null
certtool --generate-privkey --key-type=rsa --bits=4096 --no-text --outfile "$work/rsa-key.pem" 2>/dev/null
for kind in ec rsa; do
  certtool --generate-certificate --load-privkey "$work/$kind-key.pem" \
           --load-ca-certificate "$work/ca-cert.pem" --load-ca-privkey "$work/ca-key.pem" \
           --template "$work/$kind.tmpl" --hash=SHA384 --no-text \
           --outfile "$work/$kind-cert.pem" 2>/dev/null
done

# The CA has done its work: destroy its private key.
shred -u "$work/ca-key.pem" 2>/dev/null || rm -f "$work/ca-key.pem"
[ ! -e "$work/ca-key.pem" ] || { say "could not destroy the CA's private key"; exit 1; }

chmod 600 "$work/ec-key.pem" "$work/rsa-key.pem"
chmod 644 "$work/ca-cert.pem" "$work/ec-cert.pem" "$work/rsa-cert.pem"
# Keys first, certificates last: a reader never sees a certificate without its key.
for f in ec-key.pem rsa-key.pem ca-cert.pem ec-cert.pem rsa-cert.pem; do
  case "$f" in *key*) [ ! -f "$tls/$f" ] || shred -u "$tls/$f" 2>/dev/null || true ;; esac
  mv -f "$work/$f" "$tls/$f"
done
say "credentials created in $tls"
print_trust_hint
