#!/usr/bin/env bash
# Runs docs/nginx-ecopista.conf as it is committed, on loopback ports and
# with a throwaway self-signed certificate, in front of ecopista-hall, and
# checks through it (with build/tests/hall_wss_probe) that the page comes over
# https, a hello over wss gets its welcome, and the cap per address counts the
# address nginx forwards.
#
#   scripts/check-proxy.sh BUILD_DIR
#
# Needs nginx and openssl (scripts/install-deps.sh). Everything nginx writes
# (pid, logs, temporary files) stays in a temporary folder; nothing listens
# beyond 127.0.0.1 and every wait is bounded.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: check-proxy.sh BUILD_DIR}" && pwd)
probe="$build/tests/hall_wss_probe"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "check-proxy: nginx is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
hall_pid="" nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$hall_pid" ] && kill "$hall_pid" 2>/dev/null && wait "$hall_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The page the hall serves.
mkdir -p "$tmp/web"
marker="ecopista-proxy-check-$$"
echo "<!doctype html><title>$marker</title>" >"$tmp/web/index.html"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null

cap=2
https_port=$("$probe" --free-port)
"$build/ecopista-hall" --host 127.0.0.1 --port 0 --ws-port 0 --web-root "$tmp/web" --max-per-address "$cap" \
  --trust-proxy 127.0.0.1 --allow-origin "https://127.0.0.1:$https_port" 2>"$tmp/hall.log" &
hall_pid=$!
ws_port=""
for _ in $(seq 100); do
  ws_port=$(sed -n 's/.*websocket and web edition on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$tmp/hall.log")
  [ -n "$ws_port" ] && break
  sleep 0.1
done
[ -n "$ws_port" ] || { echo "check-proxy: the hall did not start" >&2; cat "$tmp/hall.log" >&2; exit 1; }

# The committed configuration with only its ports and certificate changed.
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$https_port ssl;|" \
    -e "s|/etc/ssl/certs/bolos.example.pem|$tmp/cert.pem|" \
    -e "s|/etc/ssl/private/bolos.example.key|$tmp/key.pem|" \
    -e "s|http://127.0.0.1:8767|http://127.0.0.1:$ws_port|" \
    "$root/docs/nginx-ecopista.conf" >"$tmp/ecopista.conf"
grep -q "listen 127.0.0.1:$https_port ssl;" "$tmp/ecopista.conf" &&
  grep -q "$tmp/cert.pem" "$tmp/ecopista.conf" && grep -q "127.0.0.1:$ws_port;" "$tmp/ecopista.conf" ||
  { echo "check-proxy: the configuration no longer has the lines this check adapts" >&2; exit 1; }
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 64; }
http {
    access_log $tmp/nginx/access.log;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    include $tmp/ecopista.conf;
}
CONF
# Workers may run as another user: let them reach the temporary folder.
chmod 755 "$tmp" "$tmp/nginx"
"$nginx" -p "$tmp/nginx" -e "$tmp/nginx/error.log" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$https_port") 2>/dev/null && break
  sleep 0.1
done

status=0
timeout 60 "$probe" --port "$https_port" --ca "$tmp/cert.pem" --marker "$marker" --cap "$cap" || status=$?
if ! grep -q "127.0.0.2 via 127.0.0.1:" "$tmp/hall.log"; then
  echo "FAIL: the hall's log does not name the forwarded address" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "--- hall log" >&2; cat "$tmp/hall.log" >&2
  echo "--- nginx error log" >&2; cat "$tmp/nginx/error.log" >&2 || true
fi
exit "$status"
