#!/usr/bin/env bash
# Starts quorftpd on a demo root under the project: loopback, port 2121, a demo user.
set -euo pipefail
binary=$1; shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
root="$here/var/ftproot"
mkdir -p "$root/pub" "$here/var/log"
if [[ ! -f "$root/welcome.txt" ]]; then
  echo "Welcome to the quorftpd demo root." > "$root/welcome.txt"
fi
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
echo "Demo user: demo  password: $password"
echo "Try: curl -u demo:$password ftp://127.0.0.1:2121/welcome.txt"
exec "$binary" --root "$root" --port 2121 --address 127.0.0.1 \
  --user "demo:$password" --log-dir "$here/var/log" --welcome "quorftpd demo" "$@"
