#!/bin/sh
# Runs the instance tests in a network and mount namespace of their own with an empty, private
# /run/user (printing/in_namespace.sh): a test may make the user's session folder there, as a
# login does, and take it away again, without touching the machine's.
CORVANTA_PRIVATE_RUNTIME=1 exec "$(dirname "$0")/../printing/in_namespace.sh" "$@"
