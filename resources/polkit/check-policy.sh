#!/bin/bash
# The built polkit action: valid against polkit's DTD, the prompt in every catalog's language,
# bound to the uninstall script.
set -euo pipefail
policy=$1
script=$2
dtd=/usr/share/polkit-1/policyconfig-1.dtd
[ -f "$dtd" ] || { echo "no $dtd: polkitd is not installed"; exit 77; }
xmllint --noout --dtdvalid "$dtd" "$policy"
languages=$(grep -c '<message xml:lang=' "$policy")
# ja is the source language: the untranslated message.
[ "$languages" -eq 5 ] || { echo "expected 5 translated messages, found $languages"; exit 1; }
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$script</annotate>" "$policy"
grep -q '<allow_active>auth_admin</allow_active>' "$policy"
echo ok
