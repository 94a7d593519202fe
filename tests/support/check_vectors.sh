#!/usr/bin/env bash
# The vector folder the tests read: OV_VECTORS_DIR from the environment, else
# the one configured. Without it the vector-driven tests cannot run; this
# says so once, with the way to fix it.
dir=${OV_VECTORS_DIR:-$1}
if [ ! -d "$dir" ] || [ ! -f "$dir/README.md" ]; then
  echo "the vector folder $dir does not exist (or has no README.md): set OV_VECTORS_DIR in the environment," >&2
  echo "or configure with cmake -DOV_VECTORS_DIR=<folder>, to the folder of the vector files" >&2
  exit 1
fi
echo "vector folder: $dir"
