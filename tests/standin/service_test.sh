#!/usr/bin/env bash
# The stand-in Kestrune service, checked with tools that share nothing with the setup tool:
# curl (trusting only the stand-in CA) for every request, openssl for the Ed25519
# signatures and digests, python for reading JSON.
set -uo pipefail
cd "$(dirname "$0")/../.."
. tests/standin/lib.sh

if reason=$(standin_missing); then
    tap_missing "stand-in service" "$reason"
    tap_end
    exit
fi
start_server

SETTINGS=$KCS_BUILD_WINDOWS/generated/settings-standin.cpp
RUNTIME=/docs/downloads/installers/codex-runtime
PACKAGE=codex-package-x86_64-pc-windows-msvc.tar.gz
now() { date +%s; }

# --- settings, channel, installers, feed -----------------------------------------------

settings_name_the_data_keys() {
    local hex b64 ca
    hex=$(grep -o 'ChannelPublicKey = "[0-9a-f]*\\r\\n"' "$SETTINGS" | sed 's/.*= "\([0-9a-f]*\)\\r\\n"/\1/')
    b64=$(grep -o 'RouteFeedPublicKey = "[^"]*"' "$SETTINGS" | sed 's/.*= "\(.*\)"/\1/')
    expect_eq "channel key" "$hex" "$(tr -d '\n' <"$STANDIN_DATA/channel.pub.hex")" &&
        [[ ${#hex} == 64 ]] || fail "channel key is not 64 hex digits: $hex"
    expect_eq "feed key" "$b64" "$(tr -d '\n' <"$STANDIN_DATA/feed.pub.b64url")" &&
        [[ $b64 =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "feed key is not 43 base64url characters: $b64"
    ca=$(sed -n '/BEGIN CERTIFICATE/,/END CERTIFICATE/p' "$STANDIN_DATA/ca.pem" | head -2 | tail -1)
    grep -qF -- "$ca" "$SETTINGS" || fail "the settings do not trust the stand-in CA"
    grep -qF -- "$(json_get "$(cat "$STANDIN_DATA/builtin-manifest.json")" 'd[0]["sha256"]')" "$SETTINGS" ||
        fail "the settings' built-in manifest is not the data directory's"
}

fetch_channel() {
    call GET "$SITE_ORIGIN$RUNTIME/channel/stable.json"
    [[ $STATUS == 200 ]] || fail "channel status $STATUS"
    PAYLOAD_B64=$(json_get "$BODY" payload)
    SIGNATURE_B64=$(json_get "$BODY" signature)
    base64 -d <<<"$PAYLOAD_B64" >"$scratch/payload" || fail "payload is not standard base64"
    base64 -d <<<"$SIGNATURE_B64" >"$scratch/signature" || fail "signature is not standard base64"
    xxd -r -p "$STANDIN_DATA/channel.pub.hex" >"$scratch/channel.raw"
    PAYLOAD=$(cat "$scratch/payload")
}

channel_verifies() {
    fetch_channel || return 1
    ((${#BODY} <= 65536)) || fail "channel document is ${#BODY} bytes"
    ((${#PAYLOAD_B64} % 4 == 0 && ${#SIGNATURE_B64} % 4 == 0)) || fail "base64 is not padded"
    expect_eq "signature length" "$(stat -c %s "$scratch/signature")" 64 || return 1
    ed25519_verify "$scratch/channel.raw" "$scratch/payload" "$scratch/signature" ||
        fail "the signature does not verify with channel.pub.hex"
}

channel_corrupt_signature_fails() {
    control POST /scenario '{"channel":{"corrupt_signature":true}}' >/dev/null
    fetch_channel
    local verified=0
    ed25519_verify "$scratch/channel.raw" "$scratch/payload" "$scratch/signature" && verified=1
    control POST /scenario '{"channel":{"corrupt_signature":false}}' >/dev/null
    ((verified == 0)) || fail "a corrupted signature verified"
}

channel_names_served_package() {
    fetch_channel || return 1
    local version url name
    expect_eq schema "$(json_get "$PAYLOAD" schema)" 1 || return 1
    (($(json_get "$PAYLOAD" published_at) >= 1 && $(json_get "$PAYLOAD" published_at) <= $(now) + 3600)) ||
        fail "published_at out of range"
    version=$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["version"]')
    name=$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["name"]')
    url=$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["url"]')
    expect_eq platform "$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["platform"]')" windows-amd64 &&
        expect_eq version "$version" "$CHANNEL_VERSION" &&
        expect_eq name "$name" "$PACKAGE" &&
        expect_eq url "$url" "$SITE_ORIGIN$RUNTIME/$version/$name" || return 1
    https -o "$scratch/package" "$url" || fail "cannot download $url"
    expect_eq size "$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["size"]')" "$(stat -c %s "$scratch/package")" &&
        expect_eq sha256 "$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["sha256"]')" "$(sha256_of "$scratch/package")"
}

channel_follows_scenario_version() {
    local upgrade
    upgrade=$(json_get "$(cat "$STANDIN_DATA/standin.json")" upgrade_version)
    control POST /scenario "{\"channel\":{\"version\":\"$upgrade\"}}" >/dev/null
    fetch_channel
    control POST /scenario '{"channel":{"version":null}}' >/dev/null
    expect_eq url "$(json_get "$PAYLOAD" 'd["assets"]["windows-amd64"]["url"]')" "$SITE_ORIGIN$RUNTIME/$upgrade/$PACKAGE" &&
        ed25519_verify "$scratch/channel.raw" "$scratch/payload" "$scratch/signature" || fail "re-signed channel does not verify"
}

msix_row() { json_get "$(cat "$STANDIN_DATA/builtin-manifest.json")" "[r for r in d if r['platform'] == 'windows-amd64'][0]$1"; }

installers_identical_on_every_host() {
    local url path host
    url=$(msix_row '["url"]')
    expect_eq "manifest url" "$url" "$SITE_ORIGIN$RUNTIME/windows-$(msix_row '["version"]')/Codex-x64.msix" || return 1
    path=${url#"$SITE_ORIGIN"}
    for host in "$SITE_HOST" "$DOWNLOAD_HOST" "$DIRECT_HOST" "$EDGE_HOST"; do
        call GET "https://$host$path" "" -H 'Accept-Encoding: gzip, deflate, br'
        expect_eq "$host status" "$STATUS" 200 &&
            expect_eq "$host Content-Encoding" "$(header Content-Encoding)" "" &&
            expect_eq "$host size" "$(stat -c %s "$scratch/body")" "$(msix_row '["size"]')" &&
            expect_eq "$host sha256" "$(sha256_of "$scratch/body")" "$(msix_row '["sha256"]')" || return 1
    done
}

installer_ranges() {
    local url file size
    url=$(msix_row '["url"]')
    file=$STANDIN_DATA/installers${url#"$SITE_ORIGIN/docs/downloads/installers"}
    size=$(stat -c %s "$file")
    local half=$((size / 2))
    # Range header | first | last
    local cases=(
        "bytes=0-65535|0|65535"
        "bytes=100-199|100|199"
        "bytes=$half-$((half + 2097151))|$half|$((half + 2097151))"
        "bytes=$((size - 10))-|$((size - 10))|$((size - 1))"
        "bytes=-10|$((size - 10))|$((size - 1))"
        "bytes=$((size - 5))-$((size + 100))|$((size - 5))|$((size - 1))"
    )
    local c range first last n host
    for c in "${cases[@]}"; do
        IFS='|' read -r range first last <<<"$c"
        n=$((last - first + 1))
        for host in "$SITE_HOST" "$DOWNLOAD_HOST"; do
            call GET "https://$host${url#"$SITE_ORIGIN"}" "" -H "Range: $range" -H 'Accept-Encoding: identity'
            expect_eq "$range status" "$STATUS" 206 &&
                expect_eq "$range Content-Range" "$(header Content-Range)" "bytes $first-$last/$size" &&
                expect_eq "$range Content-Length" "$(header Content-Length)" "$n" &&
                expect_eq "$range bytes" "$(sha256_of "$scratch/body")" \
                    "$(tail -c +$((first + 1)) "$file" | head -c "$n" | sha256sum | cut -d' ' -f1)" || return 1
        done
    done
}

installer_range_beyond_end() {
    local url size
    url=$(msix_row '["url"]')
    size=$(msix_row '["size"]')
    call GET "$url" "" -H "Range: bytes=$size-"
    expect_eq status "$STATUS" 416 && expect_eq Content-Range "$(header Content-Range)" "bytes */$size"
}

installer_paths_stay_inside() {
    local path
    for path in "/docs/downloads/installers/../../ca.key.pem" \
        "/docs/downloads/installers/codex-runtime/%2e%2e/%2e%2e/server.key.pem" \
        "/docs/downloads/installers/codex-runtime//$CHANNEL_VERSION/$PACKAGE" \
        "/docs/downloads/installers/codex-runtime/$CHANNEL_VERSION/"; do
        call GET "$SITE_ORIGIN$path" "" --path-as-is
        expect_eq "$path" "$STATUS" 404 || return 1
    done
}

feed_verifies() {
    control POST /scenario '{"feed":{"addresses":["198.51.100.7","2001:db8::7"]}}' >/dev/null
    call GET "$SITE_ORIGIN/.well-known/kestrune-gateway-routes.json"
    control POST /scenario '{"feed":{"addresses":[]}}' >/dev/null
    expect_eq status "$STATUS" 200 || return 1
    ((${#BODY} <= 8192)) || fail "feed is ${#BODY} bytes"
    local p s payload t
    p=$(json_get "$BODY" payload)
    s=$(json_get "$BODY" signature)
    [[ $p =~ ^[A-Za-z0-9_-]+$ && $s =~ ^[A-Za-z0-9_-]{86}$ ]] || fail "not unpadded base64url: $p $s"
    b64url_decode "$p" >"$scratch/feed.payload"
    b64url_decode "$s" >"$scratch/feed.sig"
    b64url_decode "$(cat "$STANDIN_DATA/feed.pub.b64url")" >"$scratch/feed.raw"
    ed25519_verify "$scratch/feed.raw" "$scratch/feed.payload" "$scratch/feed.sig" ||
        fail "the feed signature does not verify with feed.pub.b64url"
    payload=$(cat "$scratch/feed.payload")
    t=$(now)
    expect_eq version "$(json_get "$payload" version)" 1 &&
        expect_eq addresses "$(json_get "$payload" addresses)" '["198.51.100.7", "2001:db8::7"]' || return 1
    local issued expires
    issued=$(json_get "$payload" issued_at)
    expires=$(json_get "$payload" expires_at)
    ((issued <= t + 30 && expires > t && expires > issued && expires - issued <= 300)) ||
        fail "times out of range: issued $issued expires $expires now $t"
}

# --- tool authorization ------------------------------------------------------------------

TOOLS=""  # set after start_server
start_auth() {  # VERIFIER [EXTRA-MEMBERS]
    call POST "$TOOLS/auth/start" \
        "{\"client_id\":\"codex-cli\",\"scope\":\"configure\",\"code_challenge_method\":\"S256\",\"code_challenge\":\"$(challenge_of "$1")\"${2:+,$2}}" \
        -H 'X-Kestrune-Time-Zone: Asia/Shanghai' -H 'X-Kestrune-Login-Device: device-identity-for-tests'
    [[ $STATUS == 200 ]] || fail "start status $STATUS: $BODY"
    REQUEST_ID=$(json_get "$BODY" 'd["data"]["request_id"]')
    USER_CODE=$(json_get "$BODY" 'd["data"]["user_code"]')
}
exchange() { call POST "$TOOLS/auth/exchange" "{\"request_id\":\"$1\",\"code_verifier\":\"$2\"}"; }
relaxed() { control POST /scenario '{"auth":{"enforce_interval":false}}' >/dev/null; }
# An approved token for the key calls.
token() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    control POST /approve "{\"request_id\":\"$REQUEST_ID\"}" >/dev/null
    exchange "$REQUEST_ID" "$v"
    [[ $STATUS == 200 ]] || fail "exchange status $STATUS: $BODY"
    TOKEN=$(json_get "$BODY" 'd["data"]["access_token"]')
}

start_answers_pending() {
    start_auth "$(new_verifier)" || return 1
    local d=$BODY
    expect_eq code "$(json_get "$d" code)" 0 || return 1
    [[ $REQUEST_ID =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "request_id $REQUEST_ID"
    [[ $USER_CODE =~ ^[A-Z2-7]{8}$ ]] || fail "user_code $USER_CODE"
    expect_eq authorize_path "$(json_get "$d" 'd["data"]["authorize_path"]')" "/tool-authorize?request=$REQUEST_ID" || return 1
    (($(json_get "$d" 'd["data"]["expires_in"]') >= 1 && $(json_get "$d" 'd["data"]["expires_in"]') <= 300)) || fail "expires_in"
    (($(json_get "$d" 'd["data"]["interval"]') >= 3 && $(json_get "$d" 'd["data"]["interval"]') <= 30)) || fail "interval"
    local r
    r=$(control GET /requests)
    expect_eq "time-zone header kept" "$(json_get "$r" "[x for x in d if x['request_id'] == '$REQUEST_ID'][0]['login_headers']['X-Kestrune-Time-Zone']")" Asia/Shanghai
}

start_refuses_bad_requests() {
    local c="\"code_challenge\":\"$(challenge_of x)\""
    local bodies=(
        "{\"client_id\":\"codex-cli\",\"scope\":\"configure\",\"code_challenge_method\":\"plain\",$c}"
        "{\"client_id\":\"codex-cli\",\"scope\":\"admin\",\"code_challenge_method\":\"S256\",$c}"
        "{\"client_id\":\"codex-cli\",\"scope\":\"configure\",\"code_challenge_method\":\"S256\",\"code_challenge\":\"short\"}"
        "{\"client_id\":\"codex-cli\",\"scope\":\"configure\",\"code_challenge_method\":\"S256\",$c,\"approval_method\":\"sms\"}"
        "not json"
    )
    local b
    for b in "${bodies[@]}"; do
        call POST "$TOOLS/auth/start" "$b"
        expect_eq "status for $b" "$STATUS" 400 || return 1
        [[ $(json_get "$BODY" code) != 0 ]] || fail "envelope code 0 for $b"
    done
}

exchange_pending_is_409() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    exchange "$REQUEST_ID" "$v"
    expect_eq status "$STATUS" 409
}

exchange_checks_pkce() {
    local v other
    v=$(new_verifier)
    other=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    control POST /approve "{\"request_id\":\"$REQUEST_ID\"}" >/dev/null
    exchange "$REQUEST_ID" "$other"
    expect_eq "wrong verifier" "$STATUS" 400 || return 1
    grep -q access_token <<<"$BODY" && fail "a token for the wrong verifier"
    # The challenge itself is not its own verifier.
    exchange "$REQUEST_ID" "$(challenge_of "$v")"
    expect_eq "challenge as verifier" "$STATUS" 400 || return 1
    exchange "$REQUEST_ID" "$v"
    expect_eq "right verifier" "$STATUS" 200
}

exchange_too_fast_is_429() {
    local v
    v=$(new_verifier)
    control POST /scenario '{"auth":{"enforce_interval":true,"interval":3}}' >/dev/null
    start_auth "$v" || return 1
    exchange "$REQUEST_ID" "$v"
    expect_eq "poll at once" "$STATUS" 429 || return 1
    control POST /scenario '{"auth":{"interval":1}}' >/dev/null
    start_auth "$v" || return 1
    sleep 1.2
    exchange "$REQUEST_ID" "$v"
    expect_eq "poll after the interval" "$STATUS" 409
}

exchange_slow_down_count() {
    local v
    v=$(new_verifier)
    relaxed
    control POST /scenario '{"auth":{"slow_down_polls":2}}' >/dev/null
    start_auth "$v" || return 1
    local got=""
    for _ in 1 2 3; do
        exchange "$REQUEST_ID" "$v"
        got+="$STATUS "
    done
    expect_eq statuses "$got" "429 429 409 "
}

exchange_token_once() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    control POST /approve >/dev/null  # the newest waiting request
    exchange "$REQUEST_ID" "$v"
    expect_eq status "$STATUS" 200 &&
        expect_eq code "$(json_get "$BODY" code)" 0 &&
        expect_eq token_type "$(json_get "$BODY" 'd["data"]["token_type"]')" Bearer || return 1
    [[ $(json_get "$BODY" 'd["data"]["access_token"]') =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "access_token format"
    exchange "$REQUEST_ID" "$v"
    expect_eq "second exchange" "$STATUS" 401
}

exchange_refused_is_403() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    control POST /refuse "{\"user_code\":\"$USER_CODE\"}" >/dev/null
    exchange "$REQUEST_ID" "$v"
    expect_eq status "$STATUS" 403
}

exchange_expired_is_401() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    control POST /expire "{\"request_id\":\"$REQUEST_ID\"}" >/dev/null
    exchange "$REQUEST_ID" "$v"
    expect_eq "after expiry" "$STATUS" 401 || return 1
    control POST /scenario '{"auth":{"expires_in":1}}' >/dev/null
    start_auth "$v" || return 1
    control POST /scenario '{"auth":{"expires_in":300}}' >/dev/null
    sleep 1.2
    exchange "$REQUEST_ID" "$v"
    expect_eq "after expires_in ran out" "$STATUS" 401
}

exchange_auto_approval() {
    local v got=""
    v=$(new_verifier)
    relaxed
    control POST /scenario '{"auth":{"auto_approve_after_polls":2}}' >/dev/null
    start_auth "$v" || return 1
    for _ in 1 2 3; do
        exchange "$REQUEST_ID" "$v"
        got+="$STATUS "
    done
    control POST /scenario '{"auth":{"auto_approve_after_polls":null}}' >/dev/null
    expect_eq statuses "$got" "409 409 200 "
}

# --- keys and models ---------------------------------------------------------------------

keys_need_token() {
    call GET "$TOOLS/keys?page=1&page_size=20"
    expect_eq "no token" "$STATUS" 401 || return 1
    call GET "$TOOLS/keys?page=1&page_size=20" "" -H "Authorization: Bearer $(new_verifier)"
    expect_eq "unknown token" "$STATUS" 401 || return 1
    token || return 1
    control POST /expire-tokens >/dev/null
    call GET "$TOOLS/keys?page=1&page_size=20" "" -H "Authorization: Bearer $TOKEN"
    expect_eq "expired token" "$STATUS" 401
}

keys_pages() {
    local keys
    keys=$("$PYTHON" -c 'import json; print(json.dumps({"keys": [{"id": str(1000 + i), "name": "k%d" % i, "preview": "p", "group": "g", "platform": "openai", "status": "active", "selectable": True} for i in range(45)]}))')
    control POST /scenario "$keys" >/dev/null
    token || return 1
    local page want
    for page in 1 2 3; do
        call GET "$TOOLS/keys?page=$page&page_size=20" "" -H "Authorization: Bearer $TOKEN"
        want=$((page == 3 ? 5 : 20))
        expect_eq "page $page status" "$STATUS" 200 &&
            expect_eq "page echo" "$(json_get "$BODY" 'd["data"]["page"]')" "$page" &&
            expect_eq pages "$(json_get "$BODY" 'd["data"]["pages"]')" 3 &&
            expect_eq "items on page $page" "$(json_get "$BODY" 'len(d["data"]["items"])')" "$want" || return 1
    done
    expect_eq "first id of page 2" "$(json_get "$BODY" 'd["data"]["items"][0]["id"]')" 1040 &&
        expect_eq "no secret in rows" "$(json_get "$BODY" '[k for k in d["data"]["items"] if "secret" in k]')" "[]"
}

keys_use() {
    control PUT /scenario '{}' >/dev/null
    token || return 1
    call POST "$TOOLS/keys/101/use" "" -H "Authorization: Bearer $TOKEN"
    expect_eq "selectable key" "$STATUS" 200 &&
        expect_eq secret "$(json_get "$BODY" 'd["data"]["key"]')" sk-kestrune-test-101 || return 1
    call POST "$TOOLS/keys/103/use" "" -H "Authorization: Bearer $TOKEN"
    expect_eq "not selectable" "$STATUS" 403 || return 1
    call POST "$TOOLS/keys/999/use" "" -H "Authorization: Bearer $TOKEN"
    expect_eq "unknown key" "$STATUS" 404 || return 1
    call POST "$TOOLS/keys/101/use"
    expect_eq "no token" "$STATUS" 401
}

models_by_key() {
    control PUT /scenario '{"keys":[{"id":"1","selectable":true,"platform":"openai","secret":"sk-one"},
        {"id":"2","selectable":true,"platform":"openai","secret":"sk-two","models":["gpt-5.4","text-embedding-3-small"]},
        {"id":"3","selectable":true,"platform":"openai","secret":"sk-three","models_status":403},
        {"id":"4","selectable":true,"platform":"openai","secret":"sk-four","models_status":429}],
        "models":["gpt-5.5","gpt-5.4"]}' >/dev/null
    call GET "$GATEWAY_ORIGIN/v1/models" "" -H 'Authorization: Bearer sk-one'
    expect_eq "scenario models" "$(json_get "$BODY" '[m["id"] for m in d["data"]]')" '["gpt-5.5", "gpt-5.4"]' || return 1
    call GET "$GATEWAY_ORIGIN/v1/models" "" -H 'Authorization: Bearer sk-two'
    expect_eq "key's own models" "$(json_get "$BODY" '[m["id"] for m in d["data"]]')" '["gpt-5.4", "text-embedding-3-small"]' || return 1
    local c secret want
    for c in "sk-three|403" "sk-four|429" "sk-nobody|401" "|401"; do
        IFS='|' read -r secret want <<<"$c"
        call GET "$GATEWAY_ORIGIN/v1/models" "" -H "Authorization: Bearer $secret"
        expect_eq "status for '$secret'" "$STATUS" "$want" || return 1
    done
    control PUT /scenario '{}' >/dev/null
}

# --- phone approval ----------------------------------------------------------------------

phone() {  # ID CODE ACCOUNT PASSWORD
    call POST "$SITE_ORIGIN/auth/cli/phone" \
        "{\"id\":\"$1\",\"user_code\":\"$2\",\"account\":\"$3\",\"password\":\"$4\"}" \
        -H 'X-Kestrune-Login-Device: device-identity-for-tests'
}

phone_accepts_the_account() {
    local v
    v=$(new_verifier)
    relaxed
    control POST /scenario '{"auth":{"auto_approve_after_polls":0}}' >/dev/null
    start_auth "$v" '"approval_method":"phone-password"' || return 1
    # Until the account is confirmed on the site the App has nothing to confirm.
    exchange "$REQUEST_ID" "$v"
    expect_eq "before the phone call" "$STATUS" 409 || return 1
    phone "$REQUEST_ID" "$USER_CODE" demo@kestrune.test kestrune-demo
    expect_eq status "$STATUS" 201 || return 1
    (($(json_get "$BODY" expires_in) >= 1)) || fail "expires_in $BODY"
    exchange "$REQUEST_ID" "$v"
    control POST /scenario '{"auth":{"auto_approve_after_polls":null}}' >/dev/null
    expect_eq "after the phone call" "$STATUS" 200
}

phone_statuses() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" || return 1
    local browser_id=$REQUEST_ID browser_code=$USER_CODE
    start_auth "$v" '"approval_method":"phone-password"' || return 1
    # case | id | code | account | password | scenario patch before | status
    local cases=(
        "wrong password|$REQUEST_ID|$USER_CODE|demo@kestrune.test|nope||401"
        "unknown account|$REQUEST_ID|$USER_CODE|who@kestrune.test|kestrune-demo||401"
        "blocked account|$REQUEST_ID|$USER_CODE|demo@kestrune.test|kestrune-demo|{\"account\":{\"phone\":\"blocked\"}}|403"
        "wrong user code|$REQUEST_ID|AAAAAAAA|demo@kestrune.test|kestrune-demo|{\"account\":{\"phone\":\"allowed\"}}|409"
        "browser request|$browser_id|$browser_code|demo@kestrune.test|kestrune-demo||409"
        "unknown request|$(new_verifier)|$USER_CODE|demo@kestrune.test|kestrune-demo||410"
        "too many failures|$REQUEST_ID|$USER_CODE|demo@kestrune.test|kestrune-demo|{\"phone\":{\"max_failures\":2}}|429"
    )
    local c name id code account password patch want
    for c in "${cases[@]}"; do
        IFS='|' read -r name id code account password patch want <<<"$c"
        [[ -n $patch ]] && control POST /scenario "$patch" >/dev/null
        phone "$id" "$code" "$account" "$password"
        expect_eq "$name" "$STATUS" "$want" || return 1
    done
    control POST /expire "{\"request_id\":\"$REQUEST_ID\"}" >/dev/null
    control POST /scenario '{"phone":{"max_failures":5}}' >/dev/null
    phone "$REQUEST_ID" "$USER_CODE" demo@kestrune.test kestrune-demo
    expect_eq "expired request" "$STATUS" 410
}

# --- pages -------------------------------------------------------------------------------

connect_page_approves_with_code() {
    local v
    v=$(new_verifier)
    relaxed
    start_auth "$v" '"open_app":true' || return 1
    call GET "$SITE_ORIGIN/tool-connect?request=$REQUEST_ID"
    expect_eq "page status" "$STATUS" 200 || return 1
    grep -q 'id="user_code"' <<<"$BODY" && grep -q 'id="approve"' <<<"$BODY" && grep -q 'id="refuse"' <<<"$BODY" ||
        fail "the page lacks the code field or the buttons"
    https -o "$scratch/page" -w '%{http_code}' --data-urlencode "request=$REQUEST_ID" \
        --data-urlencode "user_code=ZZZZZZZZ" --data-urlencode decision=approve "$SITE_ORIGIN/tool-connect" >"$scratch/status"
    expect_eq "wrong code" "$(cat "$scratch/status")" 400 || return 1
    exchange "$REQUEST_ID" "$v"
    expect_eq "still waiting" "$STATUS" 409 || return 1
    # People type codes in lower case and with spaces.
    local typed
    typed="$(tr '[:upper:]' '[:lower:]' <<<"${USER_CODE:0:4}") ${USER_CODE:4}"
    https -o "$scratch/page" -w '%{http_code}' --data-urlencode "request=$REQUEST_ID" \
        --data-urlencode "user_code=$typed" --data-urlencode decision=approve "$SITE_ORIGIN/tool-connect" >"$scratch/status"
    expect_eq "right code" "$(cat "$scratch/status")" 200 || return 1
    grep -q 'data-state="approved"' "$scratch/page" || fail "no approved state on the page"
    grep -q 'kestrune-codex-setup://' "$scratch/page" || fail "open_app request without the way back"
    exchange "$REQUEST_ID" "$v"
    expect_eq exchange "$STATUS" 200
}

scan_page_decides() {
    local v decision want
    v=$(new_verifier)
    relaxed
    for c in "approve 200" "refuse 403"; do
        read -r decision want <<<"$c"
        start_auth "$v" || return 1
        call GET "$SITE_ORIGIN/auth/qr/tool/$REQUEST_ID"
        expect_eq "page status" "$STATUS" 200 || return 1
        https -o /dev/null --data-urlencode "decision=$decision" "$SITE_ORIGIN/auth/qr/tool/$REQUEST_ID"
        exchange "$REQUEST_ID" "$v"
        expect_eq "exchange after $decision" "$STATUS" "$want" || return 1
    done
    call GET "$SITE_ORIGIN/auth/qr/tool/$REQUEST_ID"
    expect_eq "decided request" "$STATUS" 409
}

virtual_hosts() {
    call GET "https://$DOWNLOAD_HOST/api/v1/tools/keys?page=1"
    expect_eq "API on a download host" "$STATUS" 404 || return 1
    call GET "$SITE_ORIGIN/v1/models" "" -H 'Authorization: Bearer sk-kestrune-test-101'
    expect_eq "models on the site" "$STATUS" 404 || return 1
    call GET "https://$GATEWAY_HOST$RUNTIME/$CHANNEL_VERSION/$PACKAGE"
    expect_eq "installer on the gateway" "$STATUS" 404 || return 1
    local out
    out=$(curl -sS --cacert "$CA" --resolve "$SITE_HOST:$HTTPS_PORT:127.0.0.1" -H 'Host: other.example' \
        -o /dev/null -w '%{http_code}' "https://$SITE_HOST:$HTTPS_PORT/")
    expect_eq "unknown Host" "$out" 421
}

TOOLS=$GATEWAY_ORIGIN/api/v1/tools

if [[ -f $SETTINGS ]]; then
    check "the stand-in settings compile in the data directory's keys, CA and manifest" settings_name_the_data_keys
else
    tap_missing "the stand-in settings compile in the data directory's keys, CA and manifest" "$SETTINGS (build the windows preset)"
fi
check "channel: padded base64 envelope whose signature verifies with the channel key" channel_verifies
check "channel: a corrupted signature does not verify" channel_corrupt_signature_fails
check "channel: names the tar.gz whose size and SHA-256 match the served bytes" channel_names_served_package
check "channel: a scenario moves the recommendation to the upgrade package" channel_follows_scenario_version
check "installers: identical bytes on the site and the three download hosts, never encoded" installers_identical_on_every_host
check "installers: ranges answer 206 with the exact Content-Range and bytes" installer_ranges
check "installers: a range past the end answers 416" installer_range_beyond_end
check "installers: paths cannot leave the installer tree" installer_paths_stay_inside
check "route feed: unpadded base64url, verifies with the feed key, payload within the rules" feed_verifies
check "auth start: enveloped pending request with valid id, code, path and times" start_answers_pending
check "auth start: malformed requests get 400 with a non-zero code" start_refuses_bad_requests
check "exchange: 409 before approval" exchange_pending_is_409
check "exchange: only the verifier whose SHA-256 is the challenge gets the token" exchange_checks_pkce
check "exchange: 429 when polled faster than the interval" exchange_too_fast_is_429
check "exchange: slow_down_polls answers 429 that many times" exchange_slow_down_count
check "exchange: an approved request yields one Bearer token, then 401" exchange_token_once
check "exchange: 403 after refusal" exchange_refused_is_403
check "exchange: 401 after expiry" exchange_expired_is_401
check "exchange: approved automatically after N polls" exchange_auto_approval
check "keys: 401 without a valid, unexpired token" keys_need_token
check "keys: pages of 20 that echo the page" keys_pages
check "keys: use returns the secret; 403 not selectable, 404 unknown, 401 no token" keys_use
check "models: listed per bearer key, with the key's statuses" models_by_key
check "phone: 201 and the App can confirm only after it" phone_accepts_the_account
check "phone: 401, 403, 409, 410 and 429 where they belong" phone_statuses
check "pages: tool-connect approves with the typed code" connect_page_approves_with_code
check "pages: the QR page approves or refuses as the App" scan_page_decides
check "virtual hosts: each host serves only its own paths" virtual_hosts

tap_end
