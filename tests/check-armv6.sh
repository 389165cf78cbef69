#!/bin/bash
# Checks that a 32-bit ARM program runs on an ARMv6 CPU with VFPv2, as the
# Raspberry Pi 1, Zero and Zero W have, by its build attributes: no
# Tag_CPU_arch above v6 (v6T2 and v7 bring Thumb-2 and more), no Thumb-2,
# no floating point above VFPv2; and that its square root runs on that VFP
# unit (a vsqrt.f64 instruction), not in a software routine.
#
# usage: check-armv6.sh READELF OBJDUMP PROGRAM
set -u
[ $# -eq 3 ] || { echo "usage: check-armv6.sh READELF OBJDUMP PROGRAM" >&2; exit 2; }
readelf=$1 objdump=$2 program=$3
attributes=$("$readelf" -A "$program") || exit 1
ok=1
value() { sed -n "s/^ *$1: //p" <<<"$attributes"; }
arch=$(value Tag_CPU_arch) thumb=$(value Tag_THUMB_ISA_use) fp=$(value Tag_FP_arch)
echo "$program: Tag_CPU_arch ${arch:-none}, Tag_THUMB_ISA_use ${thumb:-none}, Tag_FP_arch ${fp:-none}"
case $arch in
v4 | v4T | v5T | v5TE | v5TEJ | v6 | v6K | v6KZ) ;;
*) echo "FAILED: Tag_CPU_arch is '$arch', above v6"; ok=0 ;;
esac
[ "$thumb" != Thumb-2 ] || { echo "FAILED: it uses Thumb-2, which ARMv6 lacks"; ok=0; }
case $fp in
VFPv1 | VFPv2) ;;
*) echo "FAILED: Tag_FP_arch is '${fp:-none}', not VFPv2: the square root would not run on the Pi's VFP unit, or would need more than it has"; ok=0 ;;
esac
roots=$("$objdump" -d "$program" | grep -c $'\tvsqrt\.f64')
if [ "$roots" -gt 0 ]; then
	echo "vsqrt.f64: $roots"
else
	echo "FAILED: no vsqrt.f64: the square root runs in software"
	ok=0
fi
[ $ok = 1 ]
