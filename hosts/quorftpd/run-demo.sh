#!/usr/bin/env bash
# Starts quorftpd on a demo root under the project: loopback, port 2121, a demo user.
# Without --cert or --pkcs12 it serves in explicit mode (clear until AUTH TLS) with a
# self-signed certificate made once under var/tls: plain clients log in, TLS clients also
# transfer, since the server protects every data connection in that mode. For plain
# transfers start it with --auth none.
#
# Options given here (or as keys of a --config file) replace the demo's own; the "Try:"
# line names the address and port quorftpd reports once it listens. QUOR_DEMO_DIR moves
# the demo's files (root, users, certificate, log) away from var/ under the project.
set -euo pipefail
binary=$1; shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
var=${QUOR_DEMO_DIR:-$here/var}

# The long options the caller sets: on the command line, as "--name V" or "--name=V", or
# as keys of the configuration file the command line names.
declare -A given=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  arg=${args[i]}
  [[ $arg == -- ]] && break
  [[ $arg == --* ]] || continue
  name=${arg#--}; name=${name%%=*}
  given[$name]=1
  if [[ $name == config ]]; then
    config=${arg#--config}; config=${config#=}
    [[ -z $config && $arg == --config ]] && config=${args[i + 1]:-}
    if [[ -r $config ]]; then
      while IFS= read -r key; do given[$key]=1; done < <(
        sed -n 's/^[[:space:]]*\([A-Za-z0-9-]*\)[[:space:]]*=.*/\1/p' "$config")
    fi
  fi
done
is_given() { [[ -n ${given[$1]:-} ]]; }

demo_args=()
default() {  # NAME VALUE: the demo's value unless the caller set NAME
  is_given "$1" || demo_args+=("--$1" "$2")
}

root="$var/ftproot"
if ! is_given root; then
  mkdir -p "$root/pub"
  if [[ ! -f "$root/welcome.txt" ]]; then
    echo "Welcome to the quorftpd demo root." > "$root/welcome.txt"
  fi
fi
default root "$root"
default port 2121
default address 127.0.0.1
if ! is_given log-dir; then mkdir -p "$var/log"; fi
default log-dir "$var/log"
default welcome "quorftpd demo"

demo_tls=no
if ! is_given cert && ! is_given pkcs12; then
  tls="$var/tls"
  cert="$tls/demo-cert.pem" key="$tls/demo-key.pem"
  if [[ ! -f "$cert" || ! -f "$key" ]]; then
    mkdir -p "$tls"
    # The key never leaves this directory, and only its owner may read it.
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -keyout "$key" -out "$cert" -days 825 -subj "/CN=localhost" \
      -addext "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost" 2>/dev/null)
    echo "Made a self-signed demo certificate: $cert"
  fi
  demo_args+=(--cert "$cert" --key "$key")
  if ! is_given auth; then
    demo_args+=(--auth explicit)
    demo_tls=yes
    echo "Serving in explicit mode with the self-signed certificate $cert"
  fi
fi

login="-u NAME:PASSWORD "
if ! is_given users && ! is_given user; then
  password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
  # The password goes into a file of hashes through standard input, never onto a command line.
  mkdir -p "$var"
  users="$var/users"
  printf '%s\n' "$password" | "$binary" passwd "$users" demo >/dev/null
  echo "Demo user: demo  password: $password"
  demo_args+=(--users "$users")
  login="-u demo:$password "
fi
file=""
is_given root || file=welcome.txt

# Prints quorftpd's output as it comes, and the hint once quorftpd says where it listens.
hint() {
  local line host told=no
  # Ctrl-C reaches the whole process group: this reader stays until quorftpd has said
  # its last line, so that quorftpd never writes into a closed pipe.
  trap '' INT TERM
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $told == no && $line =~ listening\ on\ (.*):([0-9]+)\  ]]; then
      told=yes host=${BASH_REMATCH[1]}
      [[ $host == *:* && $host != \[* ]] && host="[$host]"
      if [[ $demo_tls == yes ]]; then
        echo "Try: curl --ssl-reqd --cacert $cert ${login}ftp://$host:${BASH_REMATCH[2]}/$file"
        echo "(logins are taken only over TLS; plain clients need --auth none, or --allow-plain-login to log in)"
      else
        echo "Try: curl ${login}ftp://$host:${BASH_REMATCH[2]}/$file"
      fi
    fi
  done
}

# quorftpd keeps this shell's process id, so signals reach it as before.
exec "$binary" "${demo_args[@]}" "$@" > >(hint)
