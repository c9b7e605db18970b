#!/usr/bin/env bash
# Settings files written by java.util.Properties.store load to the same map with our reader, and
# what our writer saves loads back into the same map with java.util.Properties.load.
#   java_roundtrip.sh <PropertiesPeerTool.exe> <work folder>
set -euo pipefail
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$(cd "$here/../../../../../.." && pwd)/tools/wine-run.sh
rm -rf "$work" && mkdir -p "$work"
java "$here/PropertiesPeer.java" write "$work"
failed=0
for props in "$work"/case*.properties; do
  name=$(basename "$props" .properties)
  "$run" "$tool" dump "$props" "$work/$name.ours"
  if ! cmp -s "$work/$name.expected" "$work/$name.ours"; then
    echo "FAIL: our reader differs from Java's map for $name"; diff "$work/$name.expected" "$work/$name.ours" || true; failed=1
  fi
  "$run" "$tool" resave "$props" "$work/$name.resaved"
  java "$here/PropertiesPeer.java" dump "$work/$name.resaved" "$work/$name.java-reads-ours"
  if ! cmp -s "$work/$name.expected" "$work/$name.java-reads-ours"; then
    echo "FAIL: Java reads a different map from our save of $name"; diff "$work/$name.expected" "$work/$name.java-reads-ours" || true; failed=1
  fi
  echo "$name: $(wc -l < "$work/$name.expected") entries round-tripped both ways"
done
exit $failed
