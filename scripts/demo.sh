#!/usr/bin/env bash
# The demo: a throwaway directory and a simulated vesk server on 127.0.0.1,
# a dry run and then a writing run of the connector with the sample
# configuration, and what changed on the server. Everything started here is
# stopped again when the script ends, however it ends.
#
#   bash scripts/demo.sh            units of the computers' names become groups
#   bash scripts/demo.sh --school   a UCS@school directory: schools and rooms
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SCHOOL=false
case "${1:-}" in
  "") ;;
  --school) SCHOOL=true ;;
  *) echo "usage: bash scripts/demo.sh [--school]" >&2; exit 2 ;;
esac
if $SCHOOL; then
  DEMO_LDIF=examples/demo/school.ldif
  DEMO_STATE=examples/demo/school-state.json
  # The UCS@school object classes.
  EXTRA_SCHEMA="include $ROOT/tests/support/ldap/vdc.schema"
  STRATEGY='group_handling: ucsatschool\n  group_not_in_directory: true'
else
  DEMO_LDIF=examples/demo/directory.ldif
  DEMO_STATE=examples/demo/server-state.json
  EXTRA_SCHEMA=""
  STRATEGY='group_handling: dn'
fi

bash scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
echo "== Building the connector and the server simulator in $BUILD_DIR (the first time takes a few minutes)"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target run-vesk-directory-connector vesk-server-sim 2>&1 |
  grep --line-buffered -E '^\[ *[0-9]+%\]|error|warning' | sed -u 's/^/   /'
CONNECTOR=$ROOT/$BUILD_DIR/run-vesk-directory-connector
SIMULATOR=$ROOT/$BUILD_DIR/vesk-server-sim

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vdc-demo-XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_is_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 20000))
    if port_is_free "$p"; then echo "$p"; return; fi
  done
  echo "no free port found" >&2
  return 1
}

# --- The directory -----------------------------------------------------------
echo "== Starting a throwaway slapd with the sample directory"
LDAP_PORT=$(free_port)
mkdir -p "$WORK/ldap/db"
cat >"$WORK/ldap/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
$EXTRA_SCHEMA
pidfile $WORK/ldap/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
maxsize 104857600
suffix "dc=example,dc=org"
rootdn "cn=admin,dc=example,dc=org"
rootpw admin-secret
directory $WORK/ldap/db
access to attrs=userPassword by anonymous auth by * none
access to * by users read by * none
CONF
{
  printf 'dn: dc=example,dc=org\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n'
  cat "$DEMO_LDIF"
} >"$WORK/ldap/all.ldif"
/usr/sbin/slapadd -q -f "$WORK/ldap/slapd.conf" -l "$WORK/ldap/all.ldif"
/usr/sbin/slapd -f "$WORK/ldap/slapd.conf" -h "ldap://127.0.0.1:$LDAP_PORT/" -d 0 >"$WORK/ldap/slapd.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do
  port_is_free "$LDAP_PORT" || break
  sleep 0.1
done
if port_is_free "$LDAP_PORT"; then
  cat "$WORK/ldap/slapd.log" >&2
  echo "slapd did not start" >&2
  exit 1
fi
echo "   ldap://127.0.0.1:$LDAP_PORT, $(grep -c '^objectClass: device' "$DEMO_LDIF") computers below dc=example,dc=org"

# --- The server --------------------------------------------------------------
echo "== Starting the vesk server simulator"
"$SIMULATOR" --state "$DEMO_STATE" --username directory-connector \
  --password vesk-secret >"$WORK/sim.out" 2>"$WORK/sim.err" &
PIDS+=($!)
for _ in $(seq 1 100); do
  grep -q '"port"' "$WORK/sim.out" 2>/dev/null && break
  sleep 0.1
done
SIM_PORT=$(grep -o '"port": *[0-9]*' "$WORK/sim.out" | grep -o '[0-9]*$' || true)
if [ -z "$SIM_PORT" ]; then
  cat "$WORK/sim.err" >&2
  echo "the simulator did not start" >&2
  exit 1
fi
SIM=http://127.0.0.1:$SIM_PORT
echo "   $SIM"

# Prints the server's groups, clients and assignments from its state document.
show_state() {
  curl -s "$SIM/_sim/state" | perl -ne '
    sub objects { my ($name) = @_; /"$name":\[(.*?)\](?=,"|\})/ ? ($1 =~ /\{[^{}]*\}/g) : () }
    sub field { my ($o, $k) = @_; $o =~ /"$k":("((?:[^"\\]|\\.)*)"|null)/ ? (defined $2 ? $2 : "None") : "None" }
    print "   groups:\n";
    printf "     %-22s below %-12s %s\n", field($_, "id"), field($_, "parentGroupId"), field($_, "description") for objects("groups");
    print "   clients:\n";
    printf "     %-30s %-10s %s\n", field($_, "id"), field($_, "ipAddress"), field($_, "description") for objects("hosts");
    print "   assignments:\n";
    printf "     %-30s in %s\n", field($_, "objectId"), field($_, "groupId") for objects("objectToGroups");
  '
}
# Passes the dry-run output through, with a heading before each report.
label_reports() {
  awk -v labels="$(printf '%s\n' "$@")" '
    BEGIN { n = split(labels, label, "\n") }
    /^---------- vesk actions ----------$/ { print "   >> " label[++seen] }
    { print }'
}
# Prints the methods of the requests the server received, with their count.
show_requests() {
  curl -s "$SIM/_sim/requests" | grep -o '\\"method\\": \\"[A-Za-z_]*' | sed 's/.*\\"//' | sort | uniq -c |
    sed 's/^/   /'
}

# --- The configuration -------------------------------------------------------
# The sample configuration as it ships, pointed at the two throwaway servers.
# They are tiny: the one client that left the directory is one of a dozen,
# above the sample's brake of 5%, so the first runs let the clean-up through
# once on the command line, as an operator does after a planned retirement.
printf 'reader-secret\n' >"$WORK/directory-password"
printf 'vesk-secret\n' >"$WORK/vesk-password"
# Readable by their owner only, as the program asks of password files.
chmod 600 "$WORK/directory-password" "$WORK/vesk-password"
sed -e "s|ldap://ldap.example.org:389|ldap://127.0.0.1:$LDAP_PORT|" \
    -e "s|/etc/vesk/directory-password|$WORK/directory-password|" \
    -e "s|/etc/vesk/vesk-password|$WORK/vesk-password|" \
    -e "s|https://vesk.example.org:4447|$SIM|" \
    -e "s|(objectClass=computer)|(objectClass=device)|" \
    -e "s|start_tls: true|start_tls: false|" \
    -e "s|/var/log/vesk/directory-connector.log|$WORK/connector.log|" \
    -e "s|group_handling: dn|$STRATEGY|" \
    examples/directory-connector.yaml >"$WORK/config.yaml"
sed -e "s|write_changes_to_vesk: false|write_changes_to_vesk: true|" "$WORK/config.yaml" >"$WORK/config-write.yaml"

echo
echo "== The server before the runs"
show_state

echo
echo "== Dry run: the actions that would be sent"
echo "   A run goes through phases; in a dry run each phase prints its own report."
echo "   The throwaway directory speaks plain LDAP on 127.0.0.1, so each run warns that"
echo "   the bind password travels unencrypted."
curl -s -X DELETE "$SIM/_sim/requests" >/dev/null
"$CONNECTOR" --config "$WORK/config.yaml" --dry-run --log-level-stderr 4 --max-absent-clients 100% | label_reports \
  "Phase 1, clients: each computer of the directory becomes a client with its groups" \
  "Phase 2, group post-processing (nothing to do with groups from the computers' DNs)" \
  "Phase 3, clean-up: clients the server has but the directory no longer lists" \
  "Phase 5, empty groups: groups below the root group that no client needs any more"
cat <<'TEXT'
   What the summary lines count:
     Create N clients and M groups    clients missing on the server, and the groups
                                      that mirror the organisational units above them
     N clients removed from group     group assignments the clean-up takes away from
                                      clients no longer in the directory (the clients
                                      themselves are never deleted)
     Adding N clients to a new group  assignments of clients to their group
   A dry run creates nothing, so a group that several computers need is listed (and
   counted) once for each of them; the writing run creates it once. Other actions,
   such as the update of an existing client, are printed whole and not counted.
TEXT
echo "   requests the server received during the dry run (queries only):"
show_requests

echo "== Writing run"
curl -s -X DELETE "$SIM/_sim/requests" >/dev/null
echo "   (--max-absent-clients 100%: the one retired client is more than 5% of this tiny server)"
"$CONNECTOR" --config "$WORK/config-write.yaml" --log-level-stderr 5 --max-absent-clients 100%
echo "   requests the server received during the writing run:"
show_requests

echo
echo "== The server after the writing run"
show_state

echo
echo "== A second writing run over the unchanged directory, with the settings as they ship"
echo "   (send_only_changes: nothing has changed, so it sends only its reads)"
curl -s -X DELETE "$SIM/_sim/requests" >/dev/null
"$CONNECTOR" --config "$WORK/config-write.yaml" --log-level-stderr 4
show_requests
echo
echo "The demo is over; the directory and the simulator are being stopped."
