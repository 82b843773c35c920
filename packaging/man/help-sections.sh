#!/bin/sh
# Runs a program for help2man, with each heading of its help ("Keys:") made
# the marker help2man opens a section of its own for ("*Keys*"); help2man
# itself knows only Usage, Options, Files, Environment and Examples.
program=$1
shift
"$program" "$@" | sed -E '/^(Usage|Options|Files|Environment|Examples):/!s/^([A-Z][A-Za-z ]*):$/*\1*/'
