#!/bin/sh
# Runs cloud_load with its PostgreSQL scenarios: starts a throwaway PostgreSQL server with
# pg_virtualenv (Debian's postgresql package; it exports PGHOST, PGPORT, PGUSER, PGPASSWORD
# and PGDATABASE and removes the server afterwards) and points ZENTREL_BENCH_POSTGRES at it.
# The URL carries no password: libpq takes it from PGPASSWORD, so it shows neither in the
# output nor on any command line.
#
#   bench/cloud_load/run.sh [path to zentrel-cloud] [seconds] [terminals]
#
# Defaults: build/tools/cloud/zentrel-cloud and build/bench/cloud_load/cloud_load (set
# CLOUD_LOAD to use another), 30 seconds, 100 terminals.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
cloud=${1:-$root/build/tools/cloud/zentrel-cloud}
[ $# -gt 0 ] && shift
bench=${CLOUD_LOAD:-$root/build/bench/cloud_load/cloud_load}

for tool in pg_virtualenv createdb dropdb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: $tool not found (Debian: apt-get install postgresql)" >&2
    exit 2
  fi
done
if [ ! -x "$bench" ] || [ ! -x "$cloud" ]; then
  echo "run.sh: build cloud_load and zentrel-cloud first (missing $bench or $cloud)" >&2
  exit 2
fi

# shellcheck disable=SC2016 # expanded inside the server's environment
exec pg_virtualenv sh -c '
  ZENTREL_BENCH_POSTGRES="postgresql://$PGUSER@$PGHOST${PGPORT:+:$PGPORT}/$PGDATABASE"
  export ZENTREL_BENCH_POSTGRES
  echo "PostgreSQL: a throwaway server at $PGHOST${PGPORT:+:$PGPORT}, user $PGUSER"
  exec "$@"' run.sh "$bench" "$cloud" "$@"
