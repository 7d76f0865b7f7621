# The fleet's nginx (sourced by fleet.sh): one process, two servers.
#
# The origin serves the publish with the Cache-Control of docs/update.md ("CDN caching"):
# immutable for packages, descriptions, ran=<md5> files and signed metadata; everything else
# (lists, probes, remote configuration, the ads document) "no-cache" with POLICY=no-cache, or a
# short lifetime with POLICY=short (LIST_TTL seconds), which lets the edge answer a herd from one
# fetch. gzip for the text, as docs/update.md asks.
#
# The edge is a proxy_cache keyed on the whole URL (query included) that revalidates with the
# origin's validators, lets one request per URL through at a time (the others wait for its
# answer) and keeps 404s two seconds. It reads the client's address from the relay's PROXY line.
#
# fleet_nginx_conf WORK ORIGIN_ROOT ORIGIN_PORT EDGE_PORT POLICY LIST_TTL
fleet_nginx_conf() {
  local t=$1 root=$2 oport=$3 eport=$4 policy=$5 ttl=$6 mutable group
  if [ "$policy" = short ]; then mutable="public, max-age=$ttl"; else mutable="no-cache"; fi
  group=$(getent group nogroup >/dev/null && echo nogroup || echo nobody)
  cat <<CONF
user nobody $group;
worker_processes 2;
pid $t/nginx/nginx.pid;
error_log $t/nginx/error.log warn;
events { worker_connections 4096; }
http {
  types { text/plain txt; application/json json; video/mp4 mp4; image/png png; application/zip zip; }
  default_type application/octet-stream;
  client_body_temp_path $t/nginx/client_body_temp;
  proxy_temp_path $t/nginx/proxy_temp;
  fastcgi_temp_path $t/nginx/fastcgi_temp;
  uwsgi_temp_path $t/nginx/uwsgi_temp;
  scgi_temp_path $t/nginx/scgi_temp;
  keepalive_requests 10000;
  map \$request_uri \$sprout_cache_control {
    "~\.zip(\.txt)?(\?|$)"          "public, max-age=31536000, immutable";
    "~[?&]ran=[0-9a-f]{32}(&|$)"    "public, max-age=31536000, immutable";
    "~/trust/[0-9]+\.[a-z]+\.json$" "public, max-age=31536000, immutable";
    default                         "$mutable";
  }
  log_format origin '\$msec \$status \$body_bytes_sent \$request_time "\$request_uri"';
  log_format edge '\$msec \$proxy_protocol_addr \$status \$body_bytes_sent \$request_time '
                  '\$upstream_cache_status "\$request_uri"';
  server {
    listen 127.0.0.1:$oport;
    access_log $t/nginx/origin.log origin;
    gzip on;
    gzip_types text/plain application/json;
    gzip_min_length 256;
    gzip_vary on;
    root $root;
    location / {
      etag on;
      add_header Cache-Control \$sprout_cache_control;
    }
  }
  upstream origin { server 127.0.0.1:$oport; keepalive 64; }
  proxy_cache_path $t/nginx/cache levels=1:2 keys_zone=edge:64m max_size=4g inactive=2h use_temp_path=off;
  server {
    listen 127.0.0.1:$eport proxy_protocol;
    access_log $t/nginx/edge.log edge;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache edge;
      proxy_cache_key \$request_uri;
      proxy_cache_revalidate on;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 10s;
      proxy_cache_use_stale updating error timeout http_500 http_502 http_503 http_504;
      proxy_cache_valid 404 2s;
    }
  }
}
CONF
}
