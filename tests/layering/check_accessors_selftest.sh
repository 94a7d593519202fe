#!/usr/bin/env bash
# The accessor ratchet on a small tree: it passes at the figure, fails when a
# core gains a call (of an accessor, a library scope or a provider facade),
# asks for a lower figure when one goes, leaves tests,
# test support, start-up, frames, scopes, comments and declarations out of
# the count, and --write stores the count.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/check_accessors.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

mkdir -p "$tree"/core/cms "$tree"/core/formats "$tree"/tests/layering
# Two counted calls.
printf 'DWORD Core() {\n  SPKIFormats* p = ThePKIFormats();\n  return TheSettingsCaches().x;\n}\n' >"$tree"/core/cms/Core.cpp
# Never counted.
printf 'SPKIFormats* ThePKIFormats();\n// ThePKIFormats() is read by the frames only\n' >"$tree"/core/formats/Formats.h
printf 'SPKIFormats* ThePKIFormats() {\n  return s_p;\n}\n' >"$tree"/core/formats/Formats.cpp
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/Core_test.cpp
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/CoreTestSupport.h
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/SigningExports.cpp
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/SigningExportFrame.cpp
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/CryptoStartup.cpp
printf 'void F() { ThePKIFormats(); }\n' >"$tree"/core/cms/DefaultScope.cpp
echo 2 >"$tree"/tests/layering/accessor_calls.figure

if ! out=$("$check" "$tree" 2>&1); then
  echo "the tree at its figure failed: $out"
  failures=1
fi
printf 'void G() { TheKM()->Open(); TheGUI(); }\n' >>"$tree"/core/cms/Core.cpp
if out=$("$check" "$tree" 2>&1) || [[ $out != *"4, more than the figure 2"* ]] || [[ $out != *core/cms/Core.cpp* ]]; then
  echo "a grown count was not caught: $out"
  failures=1
fi
printf 'DWORD Core() { return 0; }\n' >"$tree"/core/cms/Core.cpp
if out=$("$check" "$tree" 2>&1) || [[ $out != *"lower the figure"*" to 0"* ]]; then
  echo "a shrunk count did not ask for a lower figure: $out"
  failures=1
fi
# The library's scopes and provider facades read process-wide state under
# other names: counted like the accessors, their declarations not.
printf 'DWORD Core() {\n  const OperationScope s = LibraryOperationScope();\n  CSP* p = ProviderFacades::National();\n  return DefaultOperationScope().bReady + WithLibrarySources([&](const ValidationSources& v) { return 0; });\n}\n' >"$tree"/core/cms/Core.cpp
printf 'OperationScope LibraryOperationScope();\nstatic CSP* ProviderFacades::National() { return s_p; }\ntemplate <class Step>\nauto WithLibrarySources(Step&& step) {\n  return step(0);\n}\n' >"$tree"/core/formats/Scopes.h
if out=$("$check" "$tree" 2>&1) || [[ $out != *"4, more than the figure 2"* ]]; then
  echo "the scopes and facades were not counted as the accessors: $out"
  failures=1
fi
printf 'DWORD Core() { return 0; }\n' >"$tree"/core/cms/Core.cpp
"$check" --write "$tree" >/dev/null
if [ "$(cat "$tree"/tests/layering/accessor_calls.figure)" != 0 ] || ! "$check" "$tree" >/dev/null 2>&1; then
  echo "--write did not store the count"
  failures=1
fi

exit $failures
