#!/bin/sh
# Makes the certificates of the TLS tests in DIR (which must exist), with the openssl command:
#   ca.pem, ca.der              the test CA ("Quarantine Test CA"); the bundle the tests trust
#   other-ca.pem, other-ca.der  a second CA that nothing trusts
#   server.pem/.key             127.0.0.1 and localhost, signed by the test CA
#   other-host.pem/.key         only the name other-host.invalid, signed by the test CA
#   untrusted-server.pem/.key   127.0.0.1 and localhost, signed by the second CA
# Keys are P-256: quick to make. Certificates are valid for two days from now.
set -eu
dir="$1"
cd "$dir"

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
}

new_ca() {  # name, subject
  new_key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 2 -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

new_server() {  # name, issuer, subject alternative names
  new_key "$1"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

new_ca ca "Quarantine Test CA"
new_ca other-ca "Untrusted Test CA"
new_server server ca "IP:127.0.0.1,DNS:localhost"
new_server other-host ca "DNS:other-host.invalid"
new_server untrusted-server other-ca "IP:127.0.0.1,DNS:localhost"
