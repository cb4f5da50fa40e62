# Logging in to a running qavhost and reading its pages with curl, for the
# shell tests (sourced by tests/package/run and tests/demo/run). The sourcing
# script defines say and fail.

# tour_start <origin> <work folder> [curl options...]: the server to visit, a
# cookie jar in <work folder>, and options for every request (--cacert ...).
tour_start() {
  tour_origin=${1%/}
  tour_work=$2
  shift 2
  tour_curl=(--silent --show-error --max-time 20 --cookie "$tour_work/cookies"
    --cookie-jar "$tour_work/cookies" -H "Origin: $tour_origin" "$@")
}

# tour_log_in <user> <password>: the log-in form's POST; a redirect and a
# session cookie, or fail.
tour_log_in() {
  local status
  status=$(curl "${tour_curl[@]}" -o "$tour_work/login.html" -w '%{http_code}' \
    --data-urlencode "user=$1" --data-urlencode "password=$2" \
    --data-urlencode "next=/" "$tour_origin/login") || fail "the log-in request failed"
  [ "$status" = 303 ] || fail "the log-in answered $status"
  grep -q qavsession "$tour_work/cookies" || fail "the log-in set no session cookie"
}

# tour_fetch <path> <file> <user>: 200 and a page of the frame that shows the
# logged-in user, or fail.
tour_fetch() {
  local status
  status=$(curl "${tour_curl[@]}" -o "$2" -w '%{http_code}' "$tour_origin$1") ||
    fail "GET $1 failed"
  [ "$status" = 200 ] || fail "GET $1 answered $status"
  grep -q 'class="qav-nav"' "$2" || fail "GET $1 is not a page of the frame"
  grep -qF "$3" "$2" || fail "GET $1 does not show the logged-in user"
}

# tour_menu <user>: the home page, then the first page of every entry of its
# menu (one per area of the plug-in).
tour_menu() {
  local menu path
  tour_fetch / "$tour_work/home.html" "$1"
  menu=$(sed -n '/<nav class="qav-nav"/,/<\/nav>/p' "$tour_work/home.html" |
    grep -oE 'href="/[a-z]+"' | sed 's/^href="//; s/"$//')
  [ "$(echo "$menu" | wc -w)" -ge 6 ] || fail "the home page's menu has too few entries: $menu"
  for path in $menu; do
    tour_fetch "$path" "$tour_work/page-${path#/}.html" "$1"
    say "GET $path: 200"
  done
}
