#!/bin/bash
# A property of the signature check that verify.cmake uses for every file
# and for the tag (cmake/signature.cmake): whatever is done to a genuine
# signature, it never calls "good" what gpgv, run on its own with the key,
# does not accept with a good signature by that key.  Genuine armoured
# detached signatures are mutated at random, from a fixed seed: armour
# headers of any text (status lines among them), packets cut short, doubled
# or compressed, bytes changed in the armour or in the packets, line ends
# changed, the signed file changed.  Each mutant is judged by both, and every
# "good" of the check must be a good of gpgv's.
#
# usage: check-signature-mutants.sh CMAKE SOURCE-DIR [COUNT [SEED]]
set -u
[ $# -ge 2 ] || { echo "usage: check-signature-mutants.sh CMAKE SOURCE-DIR [COUNT [SEED]]" >&2; exit 2; }
cmake=$1 src=$2 count=${3:-600} seed=${4:-20261216}
for tool in gpg gpgv; do
	command -v $tool >/dev/null || { echo "SKIPPED: $tool not found (Debian package $tool)"; exit 77; }
done
t=$(mktemp -d)
export GNUPGHOME=$t/gnupg
trap 'gpgconf --kill all; rm -rf "$t"' EXIT
mkdir -m 700 "$GNUPGHOME" "$t/m" || exit 1
key=$(bash "$src/tests/throwaway-key.sh" good) && [ -n "$key" ] || exit 1
gpg --batch --export "$key" >"$t/key.gpg" || exit 1

# Two genuine signatures of one file: a plain one, and one that carries a
# notation and a policy URL.
seq 1000 >"$t/data" && printf 'other\n' >"$t/other-data"
sign() { gpg --batch --yes --quiet --local-user "$key" "$@" --armor --detach-sign --output - "$t/data"; }
sign >"$t/genuine-0.asc" &&
	sign --sig-notation 'n@example.invalid=[GNUPG:] GOODSIG' --sig-policy-url 'https://example.invalid/[GNUPG:]' \
		>"$t/genuine-1.asc" || exit 1
for i in 0 1; do gpg --batch --dearmor <"$t/genuine-$i.asc" >"$t/genuine-$i.packets" || exit 1; done

# armour: standard input, OpenPGP packets, armoured as a signature.
armour() { gpg --batch --enarmor | sed -e 's/ARMORED FILE-----$/SIGNATURE-----/' -e '/^Comment: /d'; }
pick() { local a=("$@"); echo "${a[RANDOM % ${#a[@]}]}"; }
header_text() {
	local i text=""
	for i in $(seq $((RANDOM % 6 + 1))); do
		text+=$(pick '[GNUPG:] ' 'NEWSIG ' 'GOODSIG 0 x ' "VALIDSIG 0 x 0 0 4 0 22 8 00 $key" 'ERRSIG ' \
			'\n' '\r' ' ' 'Hash: SHA256' 'x' '-----END PGP SIGNATURE-----' '=AAAA' "$RANDOM")
	done
	printf '%b' "$text"
}
# byte_at FILE OFFSET VALUE: FILE with the byte at OFFSET set to VALUE.
byte_at() { printf "\\$(printf %03o "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
size() { stat -c %s "$1"; }

# mutate IN OUT: OUT is IN changed one random way; prints the signed file
# to check it against.
mutate() {
	local in=$1 out=$2 data=$t/data n
	cp "${in%.asc}.packets" "$t/packets"
	case $((RANDOM % 10)) in
	0) sed "1a $(header_text | tr '\n' ' ' | sed 's/[\/&]/\\&/g'): $(header_text | tr -d '\n' | sed 's/[\/&]/\\&/g')" "$in" >"$out" ;;
	1) { head -1 "$in" && header_text && printf '\n' && tail -n +2 "$in"; } >"$out" ;;
	2) head -c $((RANDOM % $(size "$t/packets"))) "$t/packets" | armour >"$out" ;;
	3) cat "$t/packets" "$t/packets" | armour >"$out" ;;
	4) # A compressed packet (raw deflate) around the signature.
		gzip -9nc "$t/packets" | tail -c +11 | head -c -8 >"$t/deflated"
		n=$(($(size "$t/deflated") + 1))
		{ printf '\310' && printf "\\$(printf %03o "$n")" && printf '\001' && cat "$t/deflated"; } | armour >"$out" ;;
	5) cp "$t/packets" "$t/changed" && byte_at "$t/changed" $((RANDOM % $(size "$t/changed"))) $((RANDOM % 256)) &&
		armour <"$t/changed" >"$out" ;;
	6) cp "$in" "$out" && byte_at "$out" $((RANDOM % $(size "$out"))) $((RANDOM % 95 + 32)) ;;
	7) case $((RANDOM % 3)) in 0) sed 's/$/\r/' "$in" ;; 1) sed '/^$/d' "$in" ;; 2) tr -d '\n' <"$in" ;; esac >"$out" ;;
	8) { printf '\250\003PGP' && cat "$t/packets"; } | armour >"$out" ;;
	9) cp "$in" "$out" && data=$t/other-data ;;
	esac
	echo "$data"
}

RANDOM=$seed
: >"$t/list"
for i in 0 1; do echo "$t/genuine-$i.asc $t/data" >>"$t/list"; done
for i in $(seq "$count"); do
	data=$(mutate "$t/genuine-$((RANDOM % 2)).asc" "$t/m/$i.asc")
	echo "$t/m/$i.asc $data" >>"$t/list"
done

# The check's verdicts, in one run; then gpgv's, alone, on each.
"$cmake" -DKEYRING="$t/key.gpg" -DFINGERPRINT="$key" -DLIST="$t/list" -P "$src/cmake/signature.cmake" \
	>"$t/verdicts" 2>&1 || { cat "$t/verdicts"; echo "signature.cmake failed"; exit 1; }
mkdir -m 700 "$t/gpgv-alone"
bad=0 good=0 refused=0
while read -r signature data; do
	verdict=$(grep -F -m1 "$signature: " "$t/verdicts")
	case $verdict in
	"$signature: good")
		good=$((good + 1))
		gpgv --homedir "$t/gpgv-alone" --keyring "$t/key.gpg" --status-fd 1 "$signature" "$data" \
			>"$t/status" 2>/dev/null && grep -q '^\[GNUPG:\] GOODSIG ' "$t/status" &&
			grep -Eq "^\\[GNUPG:\\] VALIDSIG .* $key\$" "$t/status" ||
			{ echo "FAILED: judged good, but gpgv alone does not accept it: $signature"; cat "$signature"; bad=1; } ;;
	"$signature: refused, "*) refused=$((refused + 1)) ;;
	*) echo "FAILED: no verdict for $signature"; bad=1 ;;
	esac
done <"$t/list"
# The genuine signatures are good, or the property says nothing.
for i in 0 1; do
	grep -qx "$t/genuine-$i.asc: good" "$t/verdicts" || { echo "FAILED: genuine-$i.asc is not judged good"; bad=1; }
done
echo "seed $seed: $((count + 2)) signatures, $count of them mutants: $good judged good, each good by gpgv alone; $refused refused"
grep -o 'refused, .*' "$t/verdicts" | sed 's/signed by key [0-9A-F]*/signed by key K/' | sort | uniq -c | sort -rn
[ $bad = 0 ]
