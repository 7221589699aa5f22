#!/usr/bin/env bash
# GCC 12 miscompiles a co_await written straight into an if or while condition: the coroutine's frame is never
# freed, and its parameters read after the statement can be garbage. The awaited value goes into a named
# variable first (a declaration in the condition, "if (const auto x = co_await ...)", is compiled correctly).
set -euo pipefail
cd "$(dirname "$0")/.."
if git grep -n -E '\b(if|while) \(!?\s*co_await\b' -- '*.cpp' '*.hpp'; then
    echo "check-coroutine-conditions: store the co_await result in a variable before testing it (lines above)" >&2
    exit 1
fi
