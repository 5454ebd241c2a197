#!/bin/sh
# Writes a help2man include file: a COMMANDS section with each subcommand's
# usage, arguments and options, read from the tool's own --help, then the
# written sections, so that the manual page lists every option the tool
# takes and cannot fall behind it.
#   subcommand-sections.sh TOOL WRITTEN_SECTIONS OUTPUT
set -eu
tool=$1
written=$2
output=$3

# The first word of each entry of the Subcommands section of the tool's help.
subcommands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p')
[ -n "$subcommands" ] || { echo "$0: $tool --help lists no subcommands" >&2; exit 1; }

# CLI11's help: a summary line, "Usage: ...", then sections of entries, each
# "  NAMES TYPE   description" with the description continued on deeper
# indented lines; an entry too wide for its column has all of its
# description on the next lines. Each becomes a tagged paragraph, the help
# entry excepted.
to_roff() {
  awk '
    function roff(text) {
      gsub(/\\/, "\\e", text)
      gsub(/-/, "\\-", text)
      return text
    }
    function flush() {
      if (tag != "") {
        print ".TP"
        print tag
        print "\\&" roff(text)
      }
      tag = ""; text = ""
    }
    NR == 1 { summary = $0; next }
    /^Usage: / {
      sub(/^Usage: /, "")
      print ".SS \"" roff($0) "\""
      print "\\&" roff(summary)
      next
    }
    /^[A-Z][a-z]*:$/ { flush(); next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      split_at = match(line, /   */)
      if (split_at > 0) {
        names = substr(line, 1, split_at - 1)
        text = substr(line, split_at + RLENGTH)
      } else {
        names = line
      }
      if (names ~ /^-h,--help/) { names = ""; text = ""; next }
      # "-m,--minutes TEXT:1-1000=10 Excludes: --duration": the names in
      # bold, what follows them as it is.
      first = names; rest = ""
      if (index(names, " ") > 0) {
        first = substr(names, 1, index(names, " ") - 1)
        rest = substr(names, index(names, " "))
      }
      first = roff(first)
      gsub(/,/, "\\fR, \\fB", first)
      tag = "\\fB" first "\\fR" roff(rest)
      next
    }
    /^    / {
      sub(/^ */, "")
      text = (text == "" ? $0 : text " " $0)
      next
    }
    END { flush() }
  '
}

# help2man puts sections of its own names in the order they come, so the
# commands come first, right after the options.
{
  echo "[COMMANDS]"
  for subcommand in $subcommands; do
    "$tool" "$subcommand" --help | to_roff
  done
  echo
  cat "$written"
} >"$output"
