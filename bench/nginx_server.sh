# nginx serving a folder on a free port of 127.0.0.1, for the bench scripts (sourced). The caller
# sets W (its work folder) and NGINX (the program), keeps NGINX_PID for its cleanup, and gets
# CDN ("http://127.0.0.1:<port>/").
start_nginx() {  # $1: the folder served; $2 (optional): limit_rate per connection, e.g. 200m
  local root=$1 rate=${2:-0} T="$W/nginx" user=""
  mkdir -p "$T"
  chmod -R a+rX "$root"
  [ "$(id -u)" -eq 0 ] && user="user nobody $(getent group nogroup >/dev/null && echo nogroup || echo nobody);"
  for _ in 1 2 3 4 5; do
    local port=$(( 20000 + RANDOM % 40000 ))
    cat >"$T/nginx.conf" <<CONF
$user
worker_processes 2;
pid $T/nginx.pid;
error_log $T/error.log warn;
events { worker_connections 1024; }
http {
  types { }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $T/client_body_temp;
  proxy_temp_path $T/proxy_temp;
  fastcgi_temp_path $T/fastcgi_temp;
  uwsgi_temp_path $T/uwsgi_temp;
  scgi_temp_path $T/scgi_temp;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:$port; root $root; location / { limit_rate $rate; } }
}
CONF
    : >"$T/error.log"
    "$NGINX" -p "$T/" -e "$T/error.log" -c "$T/nginx.conf" -g 'daemon off;' >"$T/stderr.log" 2>&1 &
    NGINX_PID=$!
    for _ in $(seq 200); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then CDN="http://127.0.0.1:$port/"; return 0; fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill -QUIT "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
    grep -q "Address already in use" "$T/error.log" "$T/stderr.log" || { cat "$T/error.log" "$T/stderr.log" >&2; return 1; }
  done
  return 1
}
stop_nginx() {
  kill -QUIT "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}
