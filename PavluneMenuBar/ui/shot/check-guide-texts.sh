#!/bin/bash
# The setup guide's text dumps in Japanese and English, signed out and signed in with the terms
# accepted: the English ones hold no Japanese, none names the other platform's computer or editor,
# and a click moves the guide across steps.
set -euo pipefail
shot=$1; fixtures=$2; out=$3
rm -rf "$out"
views=(guide-mobile-app guide-app-setup guide-sign-in guide-sample guide-print-check guide-print-trouble guide-download guide-terms)
"$shot" --out "$out/signed-out" --texts "${views[@]}"
"$shot" --out "$out/signed-in" --fixture "$fixtures/guide-signed-in.json" --texts "${views[@]}"
fail=0
for f in "$out"/*/*.txt; do
  if grep -q -e 'Mac' -e 'TextEdit' -e 'テキストエディット' "$f"; then
    echo "$f names the other platform:"; grep -n -e 'Mac' -e 'TextEdit' -e 'テキストエディット' "$f"; fail=1
  fi
done
for f in "$out"/*/*-en.txt; do
  if grep -P -q '[\p{Han}\p{Hiragana}\p{Katakana}]' "$f"; then
    echo "$f holds Japanese:"; grep -P -n '[\p{Han}\p{Hiragana}\p{Katakana}]' "$f"; fail=1
  fi
done
[ "$(ls "$out"/signed-out/*.png | wc -l)" -eq 16 ] || { echo "expected 16 pictures"; fail=1; }
# Clicks across steps: Next twice from the first step, then back.
"$shot" --out "$out/clicks" --lang en --texts --click Next --click Next --click Back guide-mobile-app
grep -q 'Follow the Guide in the iPhone / iPad App' "$out/clicks/guide-mobile-app-en.txt" || { echo "clicks did not reach step 2"; fail=1; }
exit $fail
