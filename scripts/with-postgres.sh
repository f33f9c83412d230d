#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL server: Debian's pg_virtualenv makes a
# cluster in a temporary folder, listening on loopback only, and removes it afterwards,
# whatever the command's outcome. The command finds the server in ZENTREL_TEST_POSTGRES
# ("postgresql://user@host:port/", the password in PGPASSWORD).
#
#   scripts/with-postgres.sh COMMAND [ARGS...]
set -euo pipefail
if ! command -v pg_virtualenv >/dev/null; then
  echo "with-postgres: pg_virtualenv is missing (scripts/setup.sh installs postgresql)" >&2
  exit 1
fi
exec pg_virtualenv -o "listen_addresses=localhost" sh -c \
  'ZENTREL_TEST_POSTGRES="postgresql://$PGUSER@$PGHOST:$PGPORT/" exec "$@"' sh "$@"
