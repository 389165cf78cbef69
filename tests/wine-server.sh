#!/bin/bash
# Starts or stops a persistent Wine server for $WINEPREFIX (created if need
# be), with every stream on /dev/null: a server that a program under test
# started would hold that program's output pipe open, and whoever reads the
# pipe would wait on the server.
#
# usage: wine-server.sh start|stop
set -u
: "${WINEPREFIX:?wine-server.sh: WINEPREFIX is not set}"
case ${1-} in
start) mkdir -p "$WINEPREFIX" && { wineserver -p && wineboot -i; } </dev/null >/dev/null 2>&1 ;;
stop) wineserver -k </dev/null >/dev/null 2>&1; exit 0 ;;
*) echo "usage: wine-server.sh start|stop" >&2; exit 2 ;;
esac
