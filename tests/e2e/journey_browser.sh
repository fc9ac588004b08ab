#!/usr/bin/env bash
# The user's web browser in the wizard journey. Wine's winebrowser starts it (the prefix's
# HKCU\Software\Wine\WineBrowser "Browsers" names it) with the page the wizard asked
# Windows to open. It does what a person at the browser does: writes down the address it
# was given, loads the page, waits for the code the person reads off the wizard's window
# (the test writes it into the folder once it has read the code on the screen), and
# submits the page's form with that code.
#
#   journey_browser.sh DIR URL
#
# DIR holds: ca (path of the stand-in CA file, written by the suite), urls (every address
# received, one a line), page.html, code (read; "-" means: only look, do not answer),
# result.html (the page after the form was sent), and log (this program's own output).
# It runs inside the stand-in's network namespace, where the site's name points at the
# stand-in, so it needs no address override.
set -u
dir=$1
url=$2
exec >>"$dir/log" 2>&1 </dev/null
printf '%s\n' "$url" >>"$dir/urls"
ca=$(cat -- "$dir/ca")

case $url in
    https://*/tool-connect\?request=*) ;;
    *) echo "not an authorization page: $url"; exit 0 ;;
esac
curl -sS --max-time 10 --cacert "$ca" -o "$dir/page.html" -- "$url" || exit 0

# The person types the code shown by the wizard; wait for it as long as a person might.
for ((i = 0; i < 600; i++)); do
    [[ -s $dir/code ]] && break
    sleep 0.1
done
code=$(tr -d '\r\n' <"$dir/code" 2>/dev/null)
[[ -n $code && $code != - ]] || exit 0

# The form as the page draws it: where it posts, and its hidden request field.
action=$(sed -n 's/.*<form method="post" action="\([^"]*\)".*/\1/p' "$dir/page.html" | head -n 1)
request=$(sed -n 's/.*name="request" value="\([^"]*\)".*/\1/p' "$dir/page.html" | head -n 1)
if [[ -z $action || -z $request ]]; then
    echo "no form on the page"
    exit 0
fi
origin=${url%%/tool-connect*}
curl -sS --max-time 10 --cacert "$ca" -o "$dir/result.html" \
    --data-urlencode "request=$request" --data-urlencode "user_code=$code" --data-urlencode "decision=approve" \
    -- "$origin$action"
