#!/usr/bin/env bash
# The manual page of velorin-cli must describe every subcommand with every
# option its --help lists, and the exit statuses and the files it knows.
#   ManualPageTest.sh VELORIN_CLI PAGE.1.gz
set -uo pipefail
tool=$1
page=$(MANWIDTH=200 man -l "$2" 2>/dev/null | col -b)
[ -n "$page" ] || { echo "cannot read $2"; exit 1; }

# The names at the start of the lines of one section of a help text.
listed_in() {
    sed -n "/^$1:/,/^\$/p" | sed -n 's/^  \([^ ]*\).*/\1/p' | tr ',' '\n' | grep -v '^$'
}
# The part of the page about one subcommand: from its heading to the next.
part_of() {
    awk -v heading="   velorin-cli $1 " 'index($0, heading) == 1 { on = 1; next } /^   velorin-cli / { on = 0 } on'
}

missing=0
for section in "EXIT STATUS" FILES COMMANDS; do
    grep -qx "$section" <<<"$page" || { echo "no section $section"; missing=1; }
done
subcommands=$("$tool" --help | listed_in Subcommands)
for subcommand in $subcommands; do
    part=$(part_of "$subcommand" <<<"$page")
    [ -n "$part" ] || { echo "not described: velorin-cli $subcommand"; missing=1; continue; }
    for option in $("$tool" "$subcommand" --help | listed_in Options | grep -vx -- '-h\|--help'); do
        grep -qE -- "(^|[ ,])$option([ ,]|\$)" <<<"$part" || { echo "not described: velorin-cli $subcommand $option"; missing=1; }
    done
done
echo "checked: $(echo $subcommands)"
exit $missing
