#!/usr/bin/env bash
# Prints the architecture the tests run as: i686 when this machine executes 32-bit code (the
# shipped form), else x86_64 (some kernels here boot with 32-bit emulation off, and then neither
# 32-bit Wine nor WoW64 can run a 32-bit program).
if [ -n "${LUMIVALE_TEST_ARCH:-}" ]; then echo "$LUMIVALE_TEST_ARCH"; exit 0; fi
if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo i686
else
  echo x86_64
fi
