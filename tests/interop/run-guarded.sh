#!/bin/sh
# Runs one server (or busy loop) for an interop test and stops it when the
# test ends, however the test ends: the test holds our standard input open,
# so end-of-file there means it is gone, crashed or killed included.
# The first line of output is the server's process id.
exec 3<&0 </dev/null
"$@" &
child=$!
echo "$child"
( cat <&3 >/dev/null; kill -TERM "$child" 2>/dev/null ) &
exec 3<&-
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
# wait returns early when a trapped signal arrives; go on until the child is gone.
while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
done
exit "$status"
