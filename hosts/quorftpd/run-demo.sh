#!/usr/bin/env bash
# Starts quorftpd on a demo root under the project: loopback, port 2121, a demo user.
# Without --cert or --pkcs12 it serves in explicit mode (clear until AUTH TLS) with a
# self-signed certificate made once under var/tls: plain clients log in, TLS clients also
# transfer, since the server protects every data connection in that mode. For plain
# transfers start it with --auth none.
set -euo pipefail
binary=$1; shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root="$here/var/ftproot"
mkdir -p "$root/pub" "$here/var/log"
if [[ ! -f "$root/welcome.txt" ]]; then
  echo "Welcome to the quorftpd demo root." > "$root/welcome.txt"
fi

tls_args=()
given_cert=no given_auth=no
for arg in "$@"; do
  case $arg in
    --cert|--cert=*|--pkcs12|--pkcs12=*) given_cert=yes ;;
    --auth|--auth=*) given_auth=yes ;;
  esac
done
if [[ $given_cert == no ]]; then
  tls="$here/var/tls"
  cert="$tls/demo-cert.pem" key="$tls/demo-key.pem"
  if [[ ! -f "$cert" || ! -f "$key" ]]; then
    mkdir -p "$tls"
    # The key never leaves this directory, and only its owner may read it.
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$key" -out "$cert" -days 825 -subj "/CN=localhost" \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null)
    echo "Made a self-signed demo certificate: $cert"
  fi
  tls_args+=(--cert "$cert" --key "$key")
  [[ $given_auth == no ]] && tls_args+=(--auth explicit)
  echo "Serving in explicit mode with the self-signed certificate $cert"
fi

password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
# The password goes into a file of hashes through standard input, never onto a command line.
users="$here/var/users"
printf '%s\n' "$password" | "$binary" passwd "$users" demo >/dev/null
echo "Demo user: demo  password: $password"
if [[ $given_cert == no && $given_auth == no ]]; then
  echo "Try: curl --ssl-reqd --cacert $cert -u demo:$password ftp://127.0.0.1:2121/welcome.txt"
  echo "(logins are taken only over TLS; plain clients need --auth none, or --allow-plain-login to log in)"
else
  echo "Try: curl -u demo:$password ftp://127.0.0.1:2121/welcome.txt"
fi
exec "$binary" --root "$root" --port 2121 --address 127.0.0.1 \
  --users "$users" --log-dir "$here/var/log" --welcome "quorftpd demo" \
  "${tls_args[@]}" "$@"
