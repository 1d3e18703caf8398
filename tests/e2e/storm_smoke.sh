#!/usr/bin/env bash
# The storm in small: three nodes for ten seconds (`make storm` runs the full one).
exec bash "$(dirname "$0")/../storm/storm.sh" "${1:-}" 3 10
