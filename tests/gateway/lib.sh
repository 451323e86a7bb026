# A local AnyConnect gateway and a client side to reach it, for the end-to-end tests and
# the demo. Source it from bash, then call gw_up; gw_down undoes everything.
#
#   gateway network namespace  ocserv on 10.91.0.1:443, pool 10.92.0.0/24 (its own tunnel
#                              address 10.92.0.1), split tunnel to the pool only, DNS
#                              10.92.0.53 pushed to clients. PAM through pam_exec: the
#                              password must be exactly GW_PASSWORD followed by the current
#                              TOTP code of GW_SECRET. /etc/pam.d/ocserv is replaced by a
#                              bind mount inside the gateway's own mount namespace only.
#   client network namespace   10.91.0.2, joined to the gateway by a veth pair, with a
#                              mount namespace of its own, held by a sleeping process:
#                              a tmpfs on /run (the service's socket, vpnc's backups), a
#                              private resolv.conf over /etc/resolv.conf, and /sys of the
#                              namespace, so openconnect and its vpnc-script never touch
#                              the host. The host's /run/user stays visible in it, so a
#                              desktop session's bus and display sockets keep working for
#                              a program that enters only its mount namespace. The system
#                              bus (/run/dbus) stays hidden: on a host with
#                              systemd-resolved, vpnc-script would otherwise change the
#                              host's DNS through it.
#
# Functions:
#   gw_up TAG            creates both namespaces (names carry TAG), the certificate, starts
#                        ocserv and waits until it listens; sets GW_* below
#   gw_down              stops everything gw_up started, removes namespaces and files
#   gw_reap_stale WORD   removes the namespaces of earlier runs (tags WORD followed by a
#                        process id) whose process is gone, e.g. after a SIGKILL
#   gw_client CMD...     runs CMD in the client's network and mount namespaces
#   gw_client_mnt CMD... runs CMD in the client's mount namespace, the host's network
#   gw_gateway CMD...    runs CMD in the gateway's network namespace
#   gw_code              the current one-time code
#   gw_fresh_code        the current code, after waiting out the last 3 s of its window
#   gw_occtl ARGS...     occtl on the gateway's control socket
#
# To start a program in the background with $! being the program itself (a function run
# with & is a subshell), use the arrays GW_CLIENT and GW_CLIENT_MNT, set by gw_up:
#   "${GW_CLIENT[@]}" PROGRAM ARGS... &
#
# Set by gw_up: GW_SERVER (the address to give the client), GW_PIN (pin-sha256: of the
# gateway's certificate), GW_USER, GW_PASSWORD, GW_SECRET (hex TOTP secret), GW_TUNNEL_IP
# (the gateway's address inside the tunnel), GW_DNS, GW_RESOLV (the client's resolv.conf
# as seen from the host), GW_WORK (the working folder), GW_NS_CLIENT and GW_NS_GATEWAY
# (the network namespaces' names).

GW_USER=${GW_USER:-demo}
GW_PASSWORD=${GW_PASSWORD:-orva-demo}
GW_SECRET=${GW_SECRET:-3132333435363738393031323334353637383930}
GW_SERVER=10.91.0.1
GW_CLIENT_ADDR=10.91.0.2
GW_TUNNEL_IP=10.92.0.1
GW_DNS=10.92.0.53
GW_WORK=""
GW_PIN=""
GW_RESOLV=""
GW_NS_GATEWAY=""
GW_NS_CLIENT=""
gw_ocserv_pid=""
gw_holder_pid=""
GW_CLIENT=()
GW_CLIENT_MNT=()

gw_log() { echo "gateway: $*" >&2; }

gw_code() { oathtool --totp "$GW_SECRET"; }

# A code generated at the end of its 30-second window may be stale by the time the
# gateway checks it; a connect on a busy machine reaches the password in 1 to 3 s.
gw_fresh_code() {
  local s
  s=$(( $(date +%s) % 30 ))
  if [ "$s" -ge 24 ]; then sleep $(( 31 - s )); fi
  gw_code
}

gw_gateway() { ip netns exec "$GW_NS_GATEWAY" "$@"; }
gw_client() { nsenter --target "$gw_holder_pid" --mount --net -- "$@"; }
gw_client_mnt() { nsenter --target "$gw_holder_pid" --mount -- "$@"; }
gw_occtl() { gw_gateway occtl --socket-file "$GW_WORK/occtl.sock" "$@"; }

# Missing tools, one per line; empty when everything is there.
gw_missing() {
  local t
  for t in ip nsenter unshare ocserv occtl openconnect oathtool certtool; do
    command -v "$t" >/dev/null 2>&1 || echo "$t"
  done
  [ -e /etc/pam.d/ocserv ] || echo "/etc/pam.d/ocserv"
  [ -e /lib/x86_64-linux-gnu/security/pam_exec.so ] || [ -n "$(find /lib /usr/lib -name pam_exec.so -print -quit 2>/dev/null)" ] || echo "pam_exec.so"
  [ -x /usr/share/vpnc-scripts/vpnc-script ] || [ -x /etc/vpnc/vpnc-script ] || echo "vpnc-script"
  [ -c /dev/net/tun ] || echo "/dev/net/tun"
}

gw_write_files() {
  local w=$GW_WORK
  mkdir -p "$w"
  chmod 755 "$w"

  # Self-signed certificate: its pin is what the client is told to trust.
  certtool --generate-privkey --key-type=ecdsa --curve=secp256r1 --outfile "$w/server-key.pem" 2>/dev/null
  cat >"$w/cert.tmpl" <<EOF
cn = "orva test gateway"
organization = "Orva test"
expiration_days = 30
ip_address = "$GW_SERVER"
tls_www_server
signing_key
encryption_key
EOF
  certtool --generate-self-signed --load-privkey "$w/server-key.pem" --template "$w/cert.tmpl" \
    --outfile "$w/server-cert.pem" 2>/dev/null
  GW_PIN=$(certtool --certificate-info --infile "$w/server-cert.pem" 2>/dev/null |
    grep -o 'pin-sha256:[A-Za-z0-9+/=]*' | head -n 1)
  [ -n "$GW_PIN" ] || { gw_log "could not read the certificate's pin"; return 1; }

  # The password check: pam_exec hands the password on standard input, ended by a NUL.
  cat >"$w/check-otp.sh" <<EOF
#!/bin/bash
IFS= read -r -d '' given
[ "\$PAM_USER" = "$GW_USER" ] || exit 1
code=\$(oathtool --totp "$GW_SECRET") || exit 1
[ "\$given" = "$GW_PASSWORD\$code" ] || exit 1
exit 0
EOF
  chmod 755 "$w/check-otp.sh"
  cat >"$w/pam-ocserv" <<EOF
auth     required pam_exec.so expose_authtok quiet $w/check-otp.sh
account  required pam_permit.so
session  required pam_permit.so
password required pam_deny.so
EOF

  cat >"$w/ocserv.conf" <<EOF
auth = "pam"
listen-host = $GW_SERVER
tcp-port = 443
udp-port = 443
run-as-user = nobody
run-as-group = nogroup
socket-file = $w/ocserv-socket
occtl-socket-file = $w/occtl.sock
use-occtl = true
pid-file = $w/ocserv.pid
server-cert = $w/server-cert.pem
server-key = $w/server-key.pem
isolate-workers = false
max-clients = 8
max-same-clients = 4
rate-limit-ms = 0
keepalive = 30
dpd = 10
mobile-dpd = 10
try-mtu-discovery = false
auth-timeout = 60
min-reauth-time = 0
max-ban-score = 0
cookie-timeout = 30
deny-roaming = false
rekey-time = 172800
rekey-method = ssl
device = vpns
predictable-ips = true
ipv4-network = 10.92.0.0
ipv4-netmask = 255.255.255.0
dns = $GW_DNS
ping-leases = false
route = 10.92.0.0/255.255.255.0
cisco-client-compat = true
dtls-legacy = true
EOF

  GW_RESOLV=$w/resolv.conf
  printf '# orva test client resolv.conf\nnameserver 10.91.0.254\n' >"$GW_RESOLV"
}

# Creates the two namespaces, the veth pair and the client's mount namespace.
gw_namespaces() {
  ip netns add "$GW_NS_GATEWAY" || return 1
  ip netns add "$GW_NS_CLIENT" || return 1
  ip -n "$GW_NS_GATEWAY" link set lo up
  ip -n "$GW_NS_CLIENT" link set lo up
  ip -n "$GW_NS_GATEWAY" link add gw0 type veth peer name cl0 netns "$GW_NS_CLIENT" || return 1
  ip -n "$GW_NS_GATEWAY" addr add "$GW_SERVER/24" dev gw0
  ip -n "$GW_NS_CLIENT" addr add "$GW_CLIENT_ADDR/24" dev cl0
  ip -n "$GW_NS_GATEWAY" link set gw0 up
  ip -n "$GW_NS_CLIENT" link set cl0 up
  # IPv6 off: nothing of the kernel's own goes through the tunnel and skews the counters.
  local ns
  for ns in "$GW_NS_GATEWAY" "$GW_NS_CLIENT"; do
    ip netns exec "$ns" sh -c 'echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6; echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6' 2>/dev/null
  done

  # The client's mount namespace. If the host's resolv.conf is a link into /run, its
  # target inside the new tmpfs is the private copy; otherwise the copy is bound over it.
  local ready=$GW_WORK/client-ready
  mkdir -p "$GW_WORK/hostrun"
  nsenter --net="/run/netns/$GW_NS_CLIENT" -- unshare --mount --propagation private -- \
    bash -c '
      set -e
      w=$1; resolv=$2
      target=$(readlink -f /etc/resolv.conf || true)
      mount --rbind /run "$w/hostrun"
      mount -t tmpfs -o mode=755 orva-run /run
      mkdir -p /run/user /run/lock
      [ -d "$w/hostrun/user" ] && mount --rbind "$w/hostrun/user" /run/user
      umount -l /sys && mount -t sysfs sysfs /sys
      case "$target" in
        /run/*) mkdir -p "$(dirname "$target")"; touch "$target"; mount --bind "$resolv" "$target" ;;
        *) mount --bind "$resolv" /etc/resolv.conf ;;
      esac
      touch "$w/client-ready"
      exec sleep infinity
    ' gw-client "$GW_WORK" "$GW_RESOLV" </dev/null >"$GW_WORK/client-ns.log" 2>&1 &
  gw_holder_pid=$!
  local i
  for i in $(seq 100); do
    [ -e "$ready" ] && break
    kill -0 "$gw_holder_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -e "$ready" ] || { gw_log "client namespace did not come up: $(cat "$GW_WORK/client-ns.log")"; return 1; }
  GW_CLIENT=(nsenter --target "$gw_holder_pid" --mount --net --)
  GW_CLIENT_MNT=(nsenter --target "$gw_holder_pid" --mount --)
}

gw_start_ocserv() {
  : >"$GW_WORK/ocserv.log"
  ip netns exec "$GW_NS_GATEWAY" unshare --mount --propagation private -- sh -c '
      mount --bind "$1/pam-ocserv" /etc/pam.d/ocserv || exit 1
      exec ocserv --foreground --config "$1/ocserv.conf"
    ' gw-ocserv "$GW_WORK" </dev/null >>"$GW_WORK/ocserv.log" 2>&1 &
  gw_ocserv_pid=$!
  local i
  for i in $(seq 100); do
    if gw_gateway ss -Hltn "sport = :443" 2>/dev/null | grep -q 443; then return 0; fi
    kill -0 "$gw_ocserv_pid" 2>/dev/null || break
    sleep 0.05
  done
  gw_log "ocserv did not start:"
  cat "$GW_WORK/ocserv.log" >&2
  return 1
}

gw_reap_stale() {
  local word=$1 ns id pids
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^orva-(gw|cl)-$word[0-9]+\$"); do
    id=${ns##*-"$word"}
    kill -0 "$id" 2>/dev/null && continue
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
}

gw_up() {
  local tag=${1:-$$}
  GW_NS_GATEWAY="orva-gw-$tag"
  GW_NS_CLIENT="orva-cl-$tag"
  GW_WORK=$(mktemp -d "${TMPDIR:-/tmp}/orva-gateway.XXXXXX") || return 1
  gw_write_files || return 1
  gw_namespaces || return 1
  gw_start_ocserv || return 1
}

gw_down() {
  local ns pids
  if [ -n "$gw_ocserv_pid" ]; then
    kill -TERM "$gw_ocserv_pid" 2>/dev/null
    { wait "$gw_ocserv_pid"; } 2>/dev/null
    gw_ocserv_pid=""
  fi
  # Whatever else still runs in our namespaces (openconnect, the service, ocserv's
  # workers) goes with them.
  for ns in "$GW_NS_CLIENT" "$GW_NS_GATEWAY"; do
    [ -n "$ns" ] || continue
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  done
  if [ -n "$gw_holder_pid" ]; then
    kill -9 "$gw_holder_pid" 2>/dev/null
    { wait "$gw_holder_pid"; } 2>/dev/null
    gw_holder_pid=""
  fi
  for ns in "$GW_NS_CLIENT" "$GW_NS_GATEWAY"; do
    [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
  done
  GW_NS_CLIENT=""
  GW_NS_GATEWAY=""
  GW_CLIENT=()
  GW_CLIENT_MNT=()
  if [ -n "$GW_WORK" ] && [ -d "$GW_WORK" ]; then
    rm -rf "$GW_WORK"
  fi
  GW_WORK=""
}
