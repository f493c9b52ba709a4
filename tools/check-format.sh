#!/usr/bin/env bash
# Fails when a tracked C++ source differs from the repository's .clang-format.
# Fix with: git ls-files '*.cpp' '*.h' ':!:third_party/' | xargs clang-format -i
# Vendored code (third_party/) keeps its own layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' ':!:third_party/' | xargs clang-format --dry-run -Werror
echo "formatting: clean"
