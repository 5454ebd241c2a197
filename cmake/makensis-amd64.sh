#!/bin/sh
# makensis for 64-bit installers: CPack passes no target of its own, and its
# extra arguments cannot carry the space that "Target amd64-unicode" needs.
exec makensis "-XTarget amd64-unicode" "$@"
