#!/bin/sh
# The strip of the Debian package's build (scripts/package.sh): the symbols,
# and the .comment and .note sections too, which nothing reads at run time.
exec strip --remove-section=.comment --remove-section=.note "$@"
