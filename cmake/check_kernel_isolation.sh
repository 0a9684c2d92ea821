#!/usr/bin/env bash
# Checks that object files of kernels compiled for a higher instruction-set
# level define no code outside their own namespace: the linker keeps one copy
# of each inline function or template instance, and a copy from such an object
# would run on CPUs that lack its instructions.
# Usage: check_kernel_isolation.sh OBJECT...   (each under a directory *_<level>.dir)
set -euo pipefail
status=0
for object in "$@"; do
  level=$(basename "$(dirname "$object")" .dir)
  level=${level##*_}
  # Global and weak symbols; the personality routine's reference and
  # AddressSanitizer's ODR indicators are data.
  leaks=$(nm -C --defined-only "$object" | awk '$2 ~ /^[A-Z]$/' |
          grep -v -e "kernel_${level}::" -e ' DW\.ref\.__gxx_personality_v0$' \
                  -e " __odr_asan\..*kernel_${level}" || true)
  if [ -n "$leaks" ]; then
    echo "$object: defines code outside namespace kernel_${level}:"
    echo "$leaks"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# kernel objects checked"
exit "$status"
