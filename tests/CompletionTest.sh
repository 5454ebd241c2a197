#!/usr/bin/env bash
# Every subcommand and option the tool's --help lists must be offered by the
# bash completion, so that an option added to the tool without its completion
# fails here. The completion may know subcommands this build lacks.
#   CompletionTest.sh VELORIN_CLI COMPLETION_SCRIPT
set -uo pipefail
tool=$1
source "$2"

offered() {
    COMP_WORDS=(velorin-cli "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _velorin_cli
    printf '%s\n' "${COMPREPLY[@]}"
}

# The names at the start of the lines of one section of a help text.
listed_in() {
    sed -n "/^$1:/,/^\$/p" | sed -n 's/^  \([^ ]*\).*/\1/p' | tr ',' '\n' | grep -v '^$'
}

missing=0
expect_offered() {
    local what=$1 name
    shift
    while read -r name; do
        if ! grep -qxF -- "$name" <<<"$(offered "$@")"; then
            echo "not completed: $name ($what)"
            missing=1
        fi
    done
}

# Every name of each subcommand, its aliases too ("analyze, analyse").
names_of_subcommands() {
    sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { sub(/^  /, ""); split($0, names, /   */); print names[1] }' |
        tr ',' '\n' | tr -d ' ' | grep -v '^$'
}

expect_offered "velorin-cli" - < <("$tool" --help | listed_in Options)
subcommands=$("$tool" --help | listed_in Subcommands)
[ -n "$subcommands" ] || { echo "no subcommands in the help of $tool"; exit 1; }
expect_offered "subcommands" "" <<<"$subcommands"
names=$("$tool" --help | names_of_subcommands)
for name in $names; do
    expect_offered "the name $name" "${name:0:${#name}-1}" <<<"$name"
    expect_offered "velorin-cli $name" "$name" - < <("$tool" "$name" --help | listed_in Options)
done
echo "checked: $(echo $names)"
exit $missing
