#!/bin/bash -p
# Checks files of a square-sum-windows release downloaded into DIR (one .deb, or all) against the clone this script
# runs from and the maintainers' key, which it trusts.  Of the download it reads bytes within bounds; it hands the
# signatures to gpgv, the RPMs to rpmkeys, rpm's own parser, and the zip's program to osslsigncode, for their
# signatures (unzip takes the program out), and reads the lines of SHA256SUMS once its signature holds and the
# signature header of an RPM that rpmkeys has passed; the rebuild of the rpm repository runs createrepo_c on the
# signed RPMs that hold.  Nothing else of the download is parsed or run:
#   1. check_key: KEY-FILE must hold one OpenPGP key, a public one, in 64 KiB;
#   2. check_clone: the clone's tracked files must be HEAD's (none flagged for git not to look at), HEAD the commit
#      of the tag vVERSION, of at most 64 KiB, signed by the key;
#   3. walk: DIR is walked, no link followed, within 30 s, 8 folders and 10000 entries: a release file (the release
#      table of packaging/release.sh names them) must be a regular file of at most 64 MiB (a signature and the
#      buildinfo 64 KiB, all 256 MiB), and only its copy is read; any other entry is named, escaped, as not checked;
#      DIR must hold one release file at least;
#   4. check_download: each signature file must be a detached signature as gpg --armor writes it (a signed message
#      is refused as none), and a good signature by the key of the file it signs, if DIR holds it; where SHA256SUMS
#      has one, each file of DIR it lists must have the sum it lists; each RPM of DIR, at the top or else in the rpm
#      repository, must be signed by the key (rpmkeys, under %_pkgverify_level all, with rpm's own configuration
#      alone); where the commit names a code-signing certificate, the program in the zip must carry a good
#      Authenticode signature by it, at the release time (osslsigncode verify with the commit's code-signing.pem,
#      fetching no revocation list), byte for byte the one osslsigncode makes with the commit's certificates but its
#      value (a probe's, made with a throwaway key: nothing else, such as a timestamp or a nested signature, unless
#      the signed SHA256SUMS binds the zip), laid out as osslsigncode writes it; the buildinfo must begin with the lines
#      the rebuild would write (commit, version, release time, signers); what cannot hold is refused before the
#      rebuild;
#   5. rebuild: the jobs that make those files are run again on the tagged commit alone, fetched into a new
#      repository, in a cleared environment (packaging/release.sh build), the source release first; each file
#      must equal its rebuild byte for byte, an RPM but for the one signature in its signature header, a packet as
#      gpg makes it (every other tag must be the rebuild's, the header its size, its reserved space zeros), and the
#      zip but for its program's signature (the program without it must be the rebuilt one, and the zip packed
#      again with the download's program must be the download's).  The
#      buildinfo's list of packages (the maintainer's record of the build) is taken as it is, and each signed RPM
#      and zip that holds: the jobs made of them run after, a file made of one that DIR lacks is not checked, and
#      the last line counts these files apart;
#   6. check_rebuilt: each signature must be a good signature by the key of the rebuilt file; InRelease the
#      rebuilt Release clear-signed, nothing else.  Where nothing of DIR could be checked, verify refuses it.
# Good: gpgv exits 0 and its status channel (a descriptor only gpgv writes) shows one signature, GOODSIG, and a
# VALIDSIG by the key with a hash stronger than SHA-1.  git runs with an environment and a configuration of
# verify's own (but the first call, which sees whether git reads the clone as the caller's git would: another
# user's clone is refused), no replace objects, the clone's folder as its work tree; gpg and gpgv for 5 s at most,
# in 512 MiB, writing 1 MiB.  On a difference the work is kept and the release's buildinfo shown beside this
# machine's.  The build runs in the work folder, which must let programs run.  On TERM, INT, HUP or PIPE verify
# stops the build, removes its work (unless SSW_VERIFY_WORK keeps it) and says it was interrupted.  The last line
# says what holds and what was not checked, or why.
#
# usage: packaging/verify.sh DIR KEY-FILE
#   SSW_VERIFY_WORK=FOLDER keeps the work in FOLDER, which must not exist; by default it is a folder in TMPDIR,
#   removed unless the rebuild fails or differs.  Either must be a plain path (letters, digits, . _ - + , = @ / ~),
#   as given and resolved, since the build runs there.

# esc TEXT: TEXT as the shell would quote it, no control character raw.
esc() { printf '%q' "$1"; }
# refuse REASON...: ends the run with status 1, REASON... as the last line; the work removed unless it is kept.
refuse() {
	[ -z "$work" ] || gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
	[ -z "$work" ] || [ -n "$keep" ] || rm -rf -- "$work"
	printf 'verify: %s%s\n' "$*" "${work:+${keep:+ (the work is kept in $(esc "$work"))}}"
	exit 1
}
# absolute PATH VAR: VAR set to PATH made absolute, without resolving it.
absolute() {
	case $1 in
	/*) printf -v "$2" %s "$1" ;;
	*) printf -v "$2" %s "$PWD/$1" ;;
	esac
}
# plain PATH WHAT: refuses PATH unless the build can take it, as given and with every link in it resolved.
plain() {
	local path resolved
	resolved=$(realpath -m -- "$1" && echo .)
	for path in "$1" "${resolved%$'\n.'}"; do
		case $path in *[!A-Za-z0-9._,=@/~+-]*) refuse "$2 $(esc "$path") is not a plain path: the build runs there" ;; esac
	done
}
# joined WORD...: the words, separated by commas.
joined() { printf '%s, ' "$@" | sed 's/, $//'; }
# run SECONDS COMMAND...: COMMAND within SECONDS, in 512 MiB, writing 1 MiB at most.
run() { (ulimit -v 524288 && ulimit -f 1024 && exec timeout "$@"); }

# make_work: work, the work folder (SSW_VERIFY_WORK's, kept, or a new one in TMPDIR), with its folders; GNUPGHOME
# and TMPDIR in it.
make_work() {
	local folder
	if [ -n "${SSW_VERIFY_WORK+set}" ]; then
		absolute "$SSW_VERIFY_WORK" folder
		plain "$folder" SSW_VERIFY_WORK
		mkdir -m 0700 -- "$folder" || refuse "SSW_VERIFY_WORK=$(esc "$SSW_VERIFY_WORK"): cannot make it; give a folder" \
			"that does not exist"
		keep=1 work=$folder
	else
		absolute "${TMPDIR:-/tmp}" folder
		plain "$folder" TMPDIR
		folder=$(mktemp -d -t square-sum-windows-verify.XXXXXX) || refuse "cannot make a folder in TMPDIR=$(esc "$folder")"
		absolute "$folder" work
	fi
	mkdir -m 0700 "$work"/{gnupg,gpgv,home,tmp,download,rebuilt} || refuse "cannot make folders in $work"
	export GNUPGHOME=$work/gnupg TMPDIR=$work/tmp
	echo no-autostart >"$GNUPGHOME/gpg.conf"
	# The build runs programs it makes in the work folder.
	printf '#!/bin/sh\nexit 0\n' >"$work/tmp/probe" || refuse "cannot write in $work"
	chmod +x "$work/tmp/probe" || refuse "cannot write in $work"
	"$work/tmp/probe" 2>/dev/null || refuse "$work cannot run the programs the build makes there (a file system" \
		"mounted noexec?): set TMPDIR, or SSW_VERIFY_WORK, to a folder where programs can run"
	rm -f "$work/tmp/probe"
}

# good WHAT GPGV-ARGUMENT...: one good signature by the key fpr, as the header says, WHAT naming the file signed; a
# signed message (--output) must show its plaintext, a detached signature none.  Else false, and why says why.
good() {
	local what=$1 status message=0
	shift
	run 5 gpgv --homedir "$work/gpgv" --keyring "$work/key.gpg" --status-fd 3 "$@" 3>"$work/status" >/dev/null 2>&1
	status=$?
	[ "$1" != --output ] || message=1
	why=$(awk -v fpr="$fpr" -v status="$status" -v message="$message" -v what="$what" '
		$1 != "[GNUPG:]" { next }
		$2 == "NEWSIG" { n++ } $2 == "GOODSIG" { g++ } $2 == "PLAINTEXT" { p++ }
		$2 == "VALIDSIG" && NF == 12 && $12 == fpr { v++; weak = $10 < 8 }
		$2 == "BADSIG" { bad = "a bad signature: what it signs is not " what }
		$2 == "ERRSIG" { bad = "it cannot be checked: signed by a key other than " fpr "?" }
		$2 == "REVKEYSIG" { bad = "signed by a revoked key" } $2 == "EXPKEYSIG" { bad = "signed by an expired key" }
		$2 == "EXPSIG" { bad = "the signature has expired" }
		END {
			if (status == 124) bad = "gpgv did not finish within 5 s"; else if (status == 153) bad = "gpgv wrote more than 1 MiB"
			else if (n != 1) bad = n ? "it holds " n " signatures, not one" : "it carries no signature"
			else if (bad == "" && p + 0 != message) bad = message ? "not a clear-signed message" : "not a detached signature"
			else if (bad == "" && (status != 0 || g != 1 || v != 1)) bad = "not a good signature by " fpr
			else if (bad == "" && weak) bad = "made with a hash no longer safe (MD5, SHA-1 or RIPEMD-160)"
			print bad == "" ? "good" : bad
		}' "$work/status")
	if [ "$why" != good ]; then
		why=${why:-"gpgv's status could not be read"}
		return 1
	fi
}
# armoured SIGNATURE KIND: whether the file SIGNATURE is one signature as gpg --armor writes it: the BEGIN line, an
# empty line (no armour header), lines of base64, its checksum and the END line, nothing before or after; and
# what the base64 holds one packet as gpg writes it (gpg_packet) of the signature type KIND.
armoured() {
	awk 'NR == 1 { ok = $0 == "-----BEGIN PGP SIGNATURE-----" } NR == 2 { ok = ok && $0 == "" }
		NR > 2 { if (NR > 4) ok = ok && before ~ /^[A-Za-z0-9+\/]+=*$/; before = previous; previous = $0 }
		END {
			crc = before ~ /^=[A-Za-z0-9+\/][A-Za-z0-9+\/][A-Za-z0-9+\/][A-Za-z0-9+\/]$/
			exit !(ok && NR >= 5 && crc && previous == "-----END PGP SIGNATURE-----")
		}' "$1" ||
		return
	sed '1,2d;$d' "$1" | sed '$d' | base64 -d >"$work/packet" 2>/dev/null || return
	od -An -v -tu1 -- "$work/packet" | awk -v keyids="$key_ids" -v kind="$2" "$gpg_packet"'
		{ for (i = 1; i <= NF; i++) b[n++] = $i }
		END { exit !(n > 0 && as_gpg_makes(0, n, 0, kind)) }'
}
# signed WHAT SIGNATURE FILE: a good signature by the key of FILE, WHAT naming it: detached, or for InRelease FILE
# clear-signed, nothing before or after; the signature itself as gpg writes it (armoured).  Else false, and why
# says why.
signed() {
	local first=''
	if [ "${2##*/}" != InRelease ]; then
		IFS= read -r first <"$2"
		case ${first%$'\r'} in
		'-----BEGIN PGP SIGNED MESSAGE-----' | '-----BEGIN PGP MESSAGE-----')
			why="not a detached signature: a signed message, which carries its text inside it"
			return 1
			;;
		esac
		good "$1" "$2" "$3" || return
		why="not one armoured signature as gpg writes it of the key: it holds more, before, in or after it"
		armoured "$2" 0
		return
	fi
	sed -n '/^-----BEGIN PGP SIGNATURE-----$/,/^-----END PGP SIGNATURE-----$/{p;/^-----END/q}' "$2" >"$work/InRelease.asc"
	good "$1" --output "$work/InRelease.text" "$2" || return
	why="its signature is not one armoured signature as gpg writes it of the key: it holds more in it"
	armoured "$work/InRelease.asc" 1 || return
	why="the text it signs is not $1"
	cmp -s "$work/InRelease.text" "$3" || return
	why="not a clear-signed message of $1 alone"
	{
		echo '-----BEGIN PGP SIGNED MESSAGE-----'
		sed -n '2{/^Hash: SHA\(224\|256\|384\|512\)$/p}' "$2"
		echo
		cat "$3"
		cat "$work/InRelease.asc"
	} | cmp -s - "$2"
}

# 1. check_key KEY: fpr set to the fingerprint of the one public key in the file KEY (links followed: the user
# names it), of 64 KiB at most; work/key.gpg and work/key.asc made of it, as gpg imports it, for gpgv and rpmkeys.
check_key() {
	local count
	[ -f "$1" ] || refuse "the key: refused, $(esc "$1") is missing, or not a regular file"
	timeout 5 head -c 65537 -- "$1" >"$work/key" || refuse "the key: refused, cannot read $(esc "$1")"
	[ "$(wc -c <"$work/key")" -le 65536 ] || refuse "the key: refused, $(esc "$1") is more than 64 KiB"
	run 5 gpg --batch --with-colons --import-options show-only --import "$work/key" >"$work/keys" 2>/dev/null
	[ $? != 124 ] || refuse "$(esc "$1"): refused, gpg did not finish within 5 s"
	count=$(grep -c -E '^(pub|sec):' "$work/keys")
	fpr=$(awk -F: '$1 == "pub" { p = 1; next } p && $1 == "fpr" { print $10; exit }' "$work/keys")
	# The ids of the key and its subkeys, which a signature by it names as its issuer.
	key_ids=$(awk -F: '$1 == "pub" || $1 == "sub" { printf "%s ", $5 }' "$work/keys")
	[ "$count" != 0 ] || refuse "$(esc "$1"): refused, not an OpenPGP key"
	! grep -q '^sec:' "$work/keys" || refuse "$(esc "$1"): refused, it holds a secret key; give the project's public key"
	[ "$count" = 1 ] || refuse "$(esc "$1"): refused, it holds $count keys, and verify trusts one: the project's"
	[[ $fpr =~ ^[0-9A-F]{40}$ ]] || refuse "$(esc "$1"): refused, gpg names no fingerprint of it"
	run 5 gpg --batch --quiet --import-options import-export --import "$work/key" >"$work/key.gpg" 2>"$work/gpg.log" ||
		refuse "$(esc "$1"): gpg cannot import it: $(esc "$(head -c 300 "$work/gpg.log")")"
	run 5 gpg --batch --armor --import-options import-export --import "$work/key" >"$work/key.asc" 2>/dev/null ||
		refuse "$(esc "$1"): gpg cannot import it"
	[ -s "$work/key.gpg" ] || refuse "$(esc "$1"): gpg cannot import it: $(esc "$(head -c 300 "$work/gpg.log")")"
	echo "verify: the key $fpr"
}

# g GIT-ARGUMENT...: git on the clone, with verify's environment and configuration alone (git_command).
g() { "${git_command[@]}" -C "$clone" --work-tree="$clone" "$@"; }
# 2. check_clone: the clone's tracked files HEAD's, and HEAD the commit of the tag of its version, signed by the
# key; git_command set, the release's facts and table read from the clone, and version, name, buildinfo (the
# buildinfo's name), tag, head and epoch (the release time, of the commit's Debian changelog) set.
check_clone() {
	local error changed flagged at
	# Whether git reads the clone as the caller's own git would (safe.directory): another user's clone is refused.
	error=$(env -i PATH="$PATH" HOME="${HOME:-/nonexistent}" timeout 30 git -C "$clone" rev-parse 2>&1) ||
		refuse "$(esc "$clone"): git cannot read it: $(esc "$error"); verify runs from a clone of the repository"
	printf '[safe]\n\tdirectory = *\n' >"$work/gitconfig"
	git_command=(env -i PATH="$PATH" HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL="$work/gitconfig"
		GIT_NO_REPLACE_OBJECTS=1 timeout 300 git -c core.fsmonitor=false -c core.hooksPath=/dev/null --no-optional-locks)
	changed=$(g status --porcelain --untracked-files=no) || refuse "$(esc "$clone"): git cannot read it"
	flagged=$(g ls-files -v | grep '^[a-zS]')
	if [ -n "$flagged" ]; then
		changed=$flagged flagged=", or git is told not to look"
	fi
	[ -z "$changed" ] || refuse "$(esc "$clone"): refused, tracked files differ from HEAD$flagged: $(esc "$changed")"
	# shellcheck source=packaging/release.sh
	. "$clone/packaging/release.sh" || refuse "cannot read $(esc "$clone")/packaging/release.sh"
	version=$(version "$clone")
	[ -n "$version" ] || refuse "$(esc "$clone"): not a clone of square-sum-windows"
	name=square-sum-windows-$version buildinfo=square-sum-windows-$version.buildinfo tag=v$version
	load_table "$name"
	head=$(g rev-parse --verify 'HEAD^{commit}')
	[ "$(g cat-file -t "refs/tags/$tag" 2>/dev/null)" = tag ] || refuse "the clone has no annotated tag $tag, the tag" \
		"of its version (a lightweight tag carries no signature): git fetch --tags, then git checkout $tag"
	[ "$(g cat-file -s "refs/tags/$tag")" -le 65536 ] || refuse "the tag $tag: refused, more than 64 KiB"
	g cat-file tag "refs/tags/$tag" >"$work/tag" || refuse "the tag $tag: git cannot read it"
	# git signs the text before the last line that opens a signature.
	at=$(grep -a -b -x -e '-----BEGIN PGP SIGNATURE-----' "$work/tag" | tail -n 1 | cut -d: -f1)
	[ -n "$at" ] || refuse "the tag $tag: refused, it carries no signature"
	head -c "$at" "$work/tag" >"$work/tag.text" || refuse "the tag $tag: cannot split it"
	tail -c +"$((at + 1))" "$work/tag" >"$work/tag.asc" || refuse "the tag $tag: cannot split it"
	printf 'object %s\ntype commit\ntag %s\n' "$head" "$tag" >"$work/tag.want"
	cmp -s -n "$(wc -c <"$work/tag.want")" "$work/tag.want" "$work/tag.text" ||
		refuse "refs/tags/$tag is not the tag $tag of HEAD, $head: check out the release's tag, git checkout $tag"
	good "the tag" "$work/tag.asc" "$work/tag.text" || refuse "the tag $tag: refused, $why"
	echo "the tag $tag: good signature by $fpr"
	g show "$head:packaging/debian/changelog" >"$work/changelog" || refuse "cannot read commit $head of the clone"
	epoch=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)
	[[ $epoch =~ ^[0-9]+$ ]] || refuse "commit $head: its packaging/debian/changelog gives no release time"
}

# copy FILE SIZE: DIR's FILE, of SIZE bytes, copied into work/download, where it is checked.  cp -P follows no link;
# it copies from the file's folder, entered by a path that must still be DIR's, and the copy must be a regular file
# of the size the walk saw.
copy() {
	local sub='' here
	if [[ $1 == */* ]]; then
		sub=/${1%/*}
		mkdir -p -- "$work/download$sub" || return
	fi
	(
		ulimit -f $((limit / 1024 + 1)) && cd -P -- "$real$sub" || exit
		here=$(pwd -P && echo .)
		[ "${here%$'\n.'}" = "$real$sub" ] || exit
		exec timeout 10 cp -P -- "${1##*/}" "$work/download/$1"
	) || return
	[ -f "$work/download/$1" ] && [ ! -L "$work/download/$1" ] && [ "$(wc -c <"$work/download/$1")" = "$2" ]
}
# 3. walk: DIR walked as the header says; have maps each release file in it to its job, sig each signature file
# to the file it signs, others lists what is not checked.
walk() {
	local -A signs=()
	local entry type size file job total=0 signature signed
	while read -r signature signed; do
		signs[$signature]=$signed
	done < <(signatures)
	real=$(cd -P -- "$dir" && pwd -P && echo .) || refuse "$(esc "$dir"): verify cannot enter it"
	real=${real%$'\n.'}
	timeout 30 find -P "$dir/" -mindepth 1 -maxdepth 8 -printf '%y %s %P\0' 2>/dev/null | head -z -n 10001 >"$work/entries"
	[ "${PIPESTATUS[0]}" != 124 ] || refuse "$(esc "$dir"): refused, find did not walk it within 30 s"
	[ "$(tr -cd '\0' <"$work/entries" | wc -c)" -le 10000 ] ||
		refuse "$(esc "$dir"): refused, it holds more than 10000 entries"
	while IFS= read -r -d '' entry; do
		type=${entry%% *} entry=${entry#* } size=${entry%% *} file=${entry#* } job=''
		if [ -n "${signs[$file]+set}" ]; then
			job=signature
		else
			job_of "$file" job
		fi
		case $type:$job in
		d:*)
			if [[ $file == */*/*/*/*/*/*/* ]] || [ ! -r "$dir/$file" ] || [ ! -x "$dir/$file" ]; then
				others+=("$(esc "$file"): not checked: a folder verify cannot read, or 8 deep, which it does not walk")
			fi
			;;
		l:) others+=("$(esc "$file"): not checked: a link, which verify does not follow") ;;
		l:*) refuse "$(esc "$file"): refused, a link: verify reads the release's files only as they are in the folder" ;;
		f:) others+=("$(esc "$file"): not checked: the release does not hold it") ;;
		f:*)
			total=$((total + size))
			[ "$size" -le $limit ] || refuse "$(esc "$file"): refused, more than 64 MiB: no release file is"
			[ $total -le $((4 * limit)) ] || refuse "$(esc "$dir"): refused, its release files hold more than 256 MiB"
			copy "$file" "$size" || refuse "$(esc "$file"): refused, it cannot be read whole"
			if [ "$job" = signature ]; then
				sig[$file]=${signs[$file]}
			else
				have[$file]=$job
			fi
			;;
		?:) others+=("$(esc "$file"): not checked: not a regular file") ;;
		*) refuse "$(esc "$file"): refused, not a regular file" ;;
		esac
	done <"$work/entries"
	[ ${#have[@]} -gt 0 ] || [ ${#sig[@]} -gt 0 ] || refuse "$(esc "$dir") holds no file of $name, the release of" \
		"the clone's tag $tag. Check out the tag of the release downloaded"
}

# rpm_keys ARGUMENT...: rpmkeys with a database of verify's own, and rpm's own rc and macro files alone (rpm_macros),
# none of the machine's or the caller's.
rpm_keys() {
	run 30 env -i PATH="$PATH" HOME="$work/home" rpmkeys --rcfile /usr/lib/rpm/rpmrc --macros="$rpm_macro_path" \
		--dbpath "$work/rpm" "$@"
}
# needing FILE JOB...: DIR's FILE.sha256, the files of JOB... and their signatures are not checked: they are made
# of FILE, which DIR lacks.  (unset is given the subscript unexpanded: it would run a name's $(...).)
needing() {
	local file job
	for file in "${!have[@]}" "${!sig[@]}"; do
		job=${have[$file]-}
		[ -n "$job" ] || job_of "${sig[$file]}" job
		[[ $file == "$1.sha256" || " ${*:2} " == *" $job "* ]] || continue
		others+=("$(esc "$file"): not checked: it needs $1, which is not in the folder")
		unset -v 'have[$file]' 'sig[$file]'
	done
}
# made_of JOB: the jobs made of JOB, one a line.
made_of() {
	local job
	for job in "${jobs[@]}"; do
		if [ "$job" != "$1" ] && needed "$job" | grep -q -x -F -- "$1"; then
			echo "$job"
		fi
	done
}
# 4. check_download: the signatures of the download's own files, and the RPMs' (rpm_files; rpm_source maps each
# that DIR holds to its copy: at the top, or else the one of a job made of it, such as the rpm repository's); what
# is made of an RPM or the buildinfo that DIR lacks set apart; record set to the download's buildinfo, if DIR
# holds it.
check_download() {
	local signature file job copy
	for signature in "${!sig[@]}"; do
		[ "$(wc -c <"$work/download/$signature")" -le 65536 ] || refuse "$signature: refused, more than 64 KiB"
	done
	while read -r signature file; do
		if [ -z "${sig[$signature]+set}" ] || [ -z "${have[$file]+set}" ]; then
			continue
		fi
		signed "the download's $file" "$work/download/$signature" "$work/download/$file" || refuse "$signature: refused, $why"
	done < <(signatures)
	if [ -n "${sig[SHA256SUMS.asc]+set}" ] && [ -n "${have[SHA256SUMS]+set}" ]; then
		bound_by_sums
	fi
	mapfile -t rpm_files < <(files_where signed rpmsign)
	for file in "${rpm_files[@]}"; do
		if [ -n "${have[$file]+set}" ]; then
			rpm_source[$file]=$file
			continue
		fi
		job_of "$file" job
		mapfile -t made < <(made_of "$job")
		for copy in "${!have[@]}"; do
			if [ "${copy##*/}" = "$file" ] && [[ " ${made[*]} " == *" ${have[$copy]} "* ]]; then
				rpm_source[$file]=$copy
			fi
		done
	done
	for file in "${!rpm_source[@]}"; do
		if [ ! -d "$work/rpm" ]; then
			rpm_macro_path=$(rpm_macros)
			[ -n "$rpm_macro_path" ] || refuse "rpm --showrc names no macro path (Debian package rpm)"
			mkdir "$work/rpm" || refuse "cannot make $work/rpm"
			rpm_keys --import "$work/key.asc" || refuse "rpmkeys cannot import the key (Debian package rpm)"
		fi
		copy=${rpm_source[$file]}
		rpm_keys --define '_pkgverify_level all' --checksig -- "$work/download/$copy" >/dev/null 2>&1 ||
			refuse "$(esc "$copy"): refused, not an RPM signed by $fpr whose digests hold (rpmkeys --checksig)"
	done
	for file in "${rpm_files[@]}"; do
		if [ -z "${rpm_source[$file]+set}" ]; then
			job_of "$file" job
			mapfile -t made < <(made_of "$job")
			needing "$file" "${made[@]}"
		fi
	done
	# The zips whose program is signed (Authenticode), where the commit names the certificate.
	[ -z "$authenticode_sha256" ] || mapfile -t zip_files < <(files_where signed authenticode)
	for file in "${zip_files[@]}"; do
		if [ -n "${have[$file]+set}" ]; then
			check_program "$file"
		else
			job_of "$file" job
			mapfile -t made < <(made_of "$job")
			needing "$file" "${made[@]}"
		fi
	done
	record=$work/download/$buildinfo
	if [ -z "${have[$buildinfo]+set}" ]; then
		job_of "$buildinfo" job
		mapfile -t made < <(made_of "$job")
		needing "$buildinfo" "$job" "${made[@]}"
		record=''
	fi
	[ -z "$record" ] || check_buildinfo
}
# take_program ZIP OUT: the program of ZIP (zip_program) taken out by unzip into OUT, within 64 MiB and 30 s, in a
# session of its own: with no terminal, unzip cannot stop to ask for the password of an encrypted entry.
take_program() {
	(ulimit -f $((limit / 1024)) && exec setsid -w timeout 30 unzip -p -- "$1" "$(zip_program "${1##*/}")") \
		>"$2" 2>/dev/null </dev/null
}
# check_program ZIP: the program of DIR's ZIP, taken out into work/program/ZIP.exe (programs maps ZIP to it), must
# carry a good Authenticode signature over its bytes, at the release time, by the certificate that the commit names,
# the very one the release's signing makes of the program without it (ZIP.exe.removed) but its value, laid out as
# osslsigncode writes it (release.sh's authenticode_holds, with the commit's code-signing.pem), in 512 MiB.  What the
# signing does not make (a timestamp, a nested signature) is let through only where the signed SHA256SUMS binds the
# zip's bytes (bound_files).
check_program() {
	local program=$work/program/$1.exe tool unsigned=''
	[ -z "${bound_files[$1]+set}" ] || unsigned=1
	for tool in osslsigncode unzip; do
		[ -x "$(command -v "$tool")" ] || refuse "$tool is needed to check $(esc "$1") (Debian package $tool)"
	done
	mkdir -p "$work/program" || refuse "cannot make $work/program"
	[ -s "$work/code-signing.pem" ] || g show "$head:code-signing.pem" >"$work/code-signing.pem" 2>/dev/null ||
		refuse "commit $head names the code-signing certificate $authenticode_sha256, but holds no code-signing.pem"
	take_program "$work/download/$1" "$program" || refuse "$(esc "$1"): refused, unzip cannot take" \
		"$(zip_program "$1") out of it within 64 MiB and 30 s"
	if ! (ulimit -f $((limit / 1024)) -v 524288 &&
		timeout 30 osslsigncode remove-signature -in "$program" -out "$program.removed" >/dev/null 2>&1 &&
		authenticode_holds "$program" "$program.removed" "$work/code-signing.pem" "$epoch" "$work/program/$1.log" \
			"$unsigned"); then
		keep=1
		refuse "$(esc "$1"): refused, its program carries no good Authenticode signature by the certificate of" \
			"SHA-256 $authenticode_sha256 (code-signing.pem), as the release's signing makes it: unsigned, signed" \
			"by another certificate, changed, or carrying what the signing does not make (osslsigncode's log:" \
			"$work/program/$1.log)"
	fi
	programs[$1]=$program
}
# bound_by_sums: each file of DIR that the download's SHA256SUMS, signed by the key, lists must have the sum it
# lists (sha256sum's own lines compared, the name after the sum and two spaces, an escaped one after a backslash);
# bound set to the number of files it lists, bound_files to those files.
bound_by_sums() {
	local file
	(cd "$work/download" && printf '%s\0' "${!have[@]}" | xargs -0 sha256sum --) >"$work/download.sums" ||
		refuse "cannot take the sums of the download's files"
	while IFS= read -r file; do
		case $file in
		'listed '*) bound=${file#listed } ;;
		'bound '*) bound_files[${file#bound }]=1 ;;
		*) refuse "$(esc "${file#differs }"): refused, it is not the file that the signed SHA256SUMS lists" \
			"(sha256sum -c SHA256SUMS)" ;;
		esac
	done < <(awk 'function named(line) { sub(/^\\/, "", line); return substr(line, 67) }
		FNR == NR { listed[named($0)] = $0; next }
		{ file = named($0); if (!(file in listed)) next
		  n++; line = $0; sub(/^\\/, "", line); want = listed[file]; sub(/^\\/, "", want)
		  if (want != line) print "differs " file; else print "bound " file }
		END { print "listed " n + 0 }' "$work/download/SHA256SUMS" "$work/download.sums")
}
# check_buildinfo: the download's buildinfo (record), of 64 KiB at most, must begin with the lines the rebuild
# writes before its list of packages (release.sh's buildinfo_header), of the commit head at the release time,
# signed by the key.  The list is the maintainer's record of the build's packages, as it is.
check_buildinfo() {
	[ "$(wc -c <"$record")" -le 65536 ] || refuse "$buildinfo: refused, more than 64 KiB"
	buildinfo_header "$version" "$head" "$epoch" "$(signed_by "$fpr")" "$(authenticode_by "$fpr")" \
		>"$work/buildinfo.header"
	cmp -s -n "$(wc -c <"$work/buildinfo.header")" -- "$work/buildinfo.header" "$record" ||
		refuse "$buildinfo: refused, it is not the record of commit $head, built at $epoch and signed by $fpr: its" \
			"lines before the list of packages differ from the rebuild's"
}

# run_build OUT JOB...: those jobs of the commit head, in OUT, with the download's buildinfo (record).  The build
# runs in a session of its own (building, its process), which a signal to verify stops whole (interrupted);
# verify waits for it with wait, which a signal ends at once.
run_build() {
	local status
	setsid env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" bash -p "$clone/packaging/release.sh" build \
		git="$work/repo" commit="$head" work="$work/build" out="$1" epoch="$epoch" signer="$fpr" buildinfo="$record" \
		"${@:2}" >>"$work/rebuild.log" 2>&1 </dev/null &
	building=$!
	wait "$building"
	status=$?
	building=''
	if [ "$status" != 0 ]; then
		keep=1
		refuse "the rebuild failed: its log is $work/rebuild.log"
	fi
}
# interrupted SIGNAL: the build's processes stopped (TERM, then KILL after 5 s), the work removed unless
# SSW_VERIFY_WORK keeps it, and the last line saying so, on standard error instead when standard output is gone
# (PIPE).
interrupted() {
	local signal=$1 tries=50
	trap '' TERM INT HUP PIPE
	if [ -n "$building" ]; then
		kill -TERM -- "-$building" "$building" 2>/dev/null
		while [ $tries -gt 0 ] && kill -0 -- "-$building" 2>/dev/null; do
			sleep 0.1
			tries=$((tries - 1))
		done
		kill -KILL -- "-$building" 2>/dev/null
		wait "$building" 2>/dev/null
	fi
	keep=${SSW_VERIFY_WORK+1}
	if [ "$signal" = PIPE ]; then
		exec 1>&2
	fi
	refuse "interrupted by SIG$signal: nothing is checked; the rebuild is stopped, and its work removed unless" \
		"SSW_VERIFY_WORK keeps it"
}
# header_end RPM: the offset in RPM of its header: after the lead (96 bytes) and the signature header (16 bytes,
# 16 an entry, the data, padded to 8).
header_end() {
	local entries size
	read -r entries size < <(od -An -tu4 --endian=big -j 104 -N 8 -- "$1")
	echo $(((96 + 16 + 16 * entries + size + 7) / 8 * 8))
}
# gpg_packet: the awk functions that read bytes b[] (u16, u32), and as_gpg_makes START END TAG KIND, whether the
# bytes START..END are one OpenPGP signature packet as gpg writes it by a key of key_ids: a version 4 packet in the
# shortest old-format frame, of the signature type KIND (0 of a file, 1 of a clear-signed text), whose unhashed part
# is the signing key's id alone (an issuer subpacket), of an algorithm gpg signs with (RSA, DSA, ECDSA, EdDSA) and
# the one an RPM's tag TAG names (268 RSA, 267 the others), whose values fill it, each an MPI of its own length; an
# EdDSA s below the group's order.  What no one signed has no room in it.
gpg_packet='
	function u16(at) { return b[at] * 256 + b[at + 1] }
	function u32(at) { return (u16(at) * 256 + b[at + 2]) * 256 + b[at + 3] }
	function as_gpg_makes(start, end, tag, kind,    body, size, at, id, k, algorithm, values, bits, top, hex) {
		if (b[start] == 136) { size = b[start + 1]; body = start + 2 }
		else if (b[start] == 137) { size = u16(start + 1); body = start + 3; if (size < 256) return 0 }
		else return 0
		if (body + size != end || b[body] != 4 || b[body + 1] != kind) return 0
		algorithm = b[body + 2]
		if (algorithm != 1 && algorithm != 17 && algorithm != 19 && algorithm != 22) return 0
		if (tag == 268 && algorithm != 1 || tag == 267 && algorithm == 1) return 0
		at = body + 6 + u16(body + 4)
		if (u16(at) != 10 || b[at + 2] != 9 || b[at + 3] != 16) return 0
		id = ""; for (k = at + 4; k < at + 12; k++) id = id sprintf("%02X", b[k])
		if (index(" " keyids " ", " " id " ") == 0) return 0
		values = algorithm == 1 ? 1 : 2
		for (at += 14; values > 0 && at + 2 <= end; values--) {
			bits = u16(at); at += 2; top = b[at]
			if (bits == 0 || top == 0) return 0
			for (k = 0; top > 0; k++) top = int(top / 2)
			if (bits != 8 * (int((bits + 7) / 8) - 1) + k) return 0
			# EdDSA keeps s in its native order, little-endian: read back to front, the missing bytes zeros.
			hex = ""; for (k = at; k < at + int((bits + 7) / 8); k++) hex = sprintf("%02x", b[k]) hex
			at += int((bits + 7) / 8)
		}
		if (algorithm == 22) {
			while (length(hex) < 64) hex = hex "00"
			if (hex >= "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed") return 0
		}
		return values == 0 && at == end
	}'
# signature_tags RPM: the tags of RPM's signature header, one a line, as TAG TYPE COUNT and its data in hex, sorted,
# without the one header signature that rpmsign adds (DSA or RSA, 267 or 268, which rpmkeys checks), where it is a
# packet as gpg writes it (gpg_packet); else a line "signature" shows.  The region tag (62) shows as "region" when
# it is what its header needs, and the reserved space (1008), which rpmsign shrinks by what it adds, as "reserved"
# when it is all zeros.  The header must be laid out as rpm writes it: the region tag first, the others in the order
# of their tags, each one's data right after the one before (aligned to its type), the region's last; else a line
# "layout" shows.  Any byte of the header that no tag holds must be zero, padding; else a line "stray" shows.
# rpmkeys has read the download's header before.
signature_tags() {
	od -An -v -tu1 -j 96 -N "$(($(header_end "$1") - 96))" -- "$1" | awk -v keyids="$key_ids" "$gpg_packet"'
		{ for (i = 1; i <= NF; i++) b[n++] = $i }
		END {
			entries = u32(8); size = u32(12); data = 16 + 16 * entries
			if (b[0] != 142 || b[1] != 173 || b[2] != 232 || b[3] != 1 || data + size > n) { print "not a header"; exit }
			signature[267] = 1; signature[268] = 1; next_at = data; last = 62; laid = 1
			for (e = 0; e < entries; e++) {
				at = 16 + 16 * e; tag = u32(at); type = u32(at + 4); offset = u32(at + 8); count = u32(at + 12)
				if (offset >= 2147483648) offset -= 4294967296
				start = data + offset; end = start
				if (type >= 2 && type <= 5) end = start + (type == 2 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 8) * count
				else if (type == 1 || type == 7) end = start + count
				else if (type == 6 || type == 8 || type == 9) for (k = 0; k < (type == 6 ? 1 : count); k++) {
					while (end < data + size && b[end] != 0) end++
					end++
				}
				if (offset < 0 || end > data + size || end < start) { print "bad entry " tag; continue }
				if (e == 0) laid = tag == 62 && offset == size - 16
				else {
					width = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1
					laid = laid && tag > last && start == int((next_at + width - 1) / width) * width
					last = tag; next_at = end
				}
				hex = ""; zero = 1
				for (k = start; k < end; k++) { hex = hex sprintf("%02x", b[k]); held[k] = 1; if (b[k] != 0) zero = 0 }
				if (tag in signature) {
					if (type != 7 || signatures++ || !as_gpg_makes(start, end, tag, 0)) print "signature"
					continue
				}
				region = sprintf("%08x%08x%08x%08x", 62, 7, 4294967296 - 16 * entries, 16)
				if (tag == 62 && type == 7 && count == 16 && hex == region) print "62 region"
				else if (tag == 1008 && type == 7 && zero) print "1008 reserved"
				else print tag, type, count, hex
			}
			if (!laid || next_at != data + size - 16) print "layout"
			for (k = data; k < n; k++) if (!(k in held) && b[k] != 0) { print "stray"; exit }
		}' | sort
}
# of_download FILE: whether the rebuilt FILE is made of the download's own checked files, its signed RPMs or its
# buildinfo (a job made of them, or their .sha256), not of the commit alone.
of_download() {
	[[ " $derived " == *" ${have[$1]} "* ]] ||
		[[ $1 == *.sha256 && " ${rpm_files[*]} ${zip_files[*]} $buildinfo " == *" ${1%.sha256} "* ]]
}
# differs FILE REBUILT: FILE of DIR differs from REBUILT: named, with how to see it; differ filled.
differs() {
	differ+=("$1")
	echo "$(esc "$1"): DIFFERS from its rebuild, $2. See how: diffoscope $(esc "$dir/$1") $2 (diffoscope hands" \
		"what it unpacks to many programs: the downloaded copy is untrusted, so run it as an unprivileged user or in" \
		"a throwaway container)"
}
# compare_rpm FILE: DIR's copy of the signed RPM FILE (rpm_source) against the rebuilt unsigned FILE: the same lead,
# signature header but for its signature (signature_tags), header and payload.  Then the jobs made of the RPM, and
# FILE.sha256, take the signed RPM.
compare_rpm() {
	local copy=${rpm_source[$1]} rebuilt=$work/rebuilt/$1 download
	download=$work/download/$copy
	compared[$copy]=1
	if cmp -s -n 96 -- "$rebuilt" "$download" && signature_tags "$rebuilt" >"$work/tags.rebuilt" &&
		signature_tags "$download" >"$work/tags.download" && [ -s "$work/tags.rebuilt" ] &&
		[ "$(header_end "$rebuilt")" = "$(header_end "$download")" ] &&
		cmp -s -- "$work/tags.rebuilt" "$work/tags.download" &&
		cmp -s -i "$(header_end "$rebuilt"):$(header_end "$download")" -- "$rebuilt" "$download"; then
		echo "$(esc "$copy"): rebuilt, identical but for the signature, which holds"
		same+=("$copy")
		cp -- "$download" "$rebuilt" || refuse "cannot copy $copy"
		(cd "$work/rebuilt" && sha256sum -- "$1") >"$rebuilt.sha256" || refuse "cannot copy $copy"
	else
		differs "$copy" "$rebuilt"
	fi
}
# compare_zip ZIP JOB: DIR's ZIP, whose program holds (check_program), against the rebuilt ZIP of the unsigned
# program: the download's program with its signature removed must be the rebuilt one, and the ZIP that JOB packs
# again with the download's program must be DIR's.  Then the jobs made of ZIP, and ZIP.sha256, take it.
compare_zip() {
	local signed=${programs[$1]}
	compared[$1]=1
	take_program "$work/rebuilt/$1" "$work/program/rebuilt.exe" || refuse "cannot take the program out of the rebuilt $1"
	if cmp -s -- "$signed.removed" "$work/program/rebuilt.exe"; then
		run_build "$work/rebuilt" program="$signed" "$2"
		if cmp -s -- "$work/rebuilt/$1" "$work/download/$1"; then
			echo "$(esc "$1"): rebuilt, identical but for its program's Authenticode signature, which holds"
			same+=("$1")
			return
		fi
	fi
	differs "$1" "$work/rebuilt/$1"
}
# compare JOB...: DIR's files of JOB..., against their rebuilds (the signed RPMs first, by compare_rpm); same,
# same_derived and differ filled.
compare() {
	local file job
	for file in "${!rpm_source[@]}"; do
		job_of "$file" job
		[[ " $* " != *" $job "* ]] || compare_rpm "$file"
	done
	for file in "${!programs[@]}"; do
		job_of "$file" job
		[[ " $* " != *" $job "* ]] || compare_zip "$file" "$job"
	done
	while IFS= read -r -d '' file; do
		[[ " $* " == *" ${have[$file]} "* && $file != "$buildinfo" && -z ${compared[$file]+set} ]] || continue
		if [ ! -e "$work/rebuilt/$file" ]; then
			others+=("$(esc "$file"): not checked: the release does not hold it")
		elif cmp -s -- "$work/rebuilt/$file" "$work/download/$file"; then
			echo "$(esc "$file"): rebuilt, identical"
			if of_download "$file"; then
				same_derived+=("$file")
			else
				same+=("$file")
			fi
		else
			differs "$file" "$work/rebuilt/$file"
		fi
	done < <([ ${#have[@]} = 0 ] || printf '%s\0' "${!have[@]}" | sort -z)
}
# 5. rebuild: the source release, then the jobs that make the download's files and those they are made of, the
# jobs made of the signed RPMs last; each compared as it is built.
rebuild() {
	local want=() job file early=() late=()
	"${git_command[@]}" init --quiet --bare --template= "$work/repo" || refuse "cannot take commit $head from the clone"
	"${git_command[@]}" -C "$work/repo" fetch --quiet --depth 1 --no-tags -- "$clone" "refs/tags/$tag:refs/tags/$tag" ||
		refuse "cannot take commit $head from the clone"
	echo "verify: building the jobs of $tag that make the download's files, at $epoch (log: $work/rebuild.log)"
	run_build "$work/rebuilt" source
	compare source
	[ ${#differ[@]} = 0 ] || {
		keep=1
		refuse "the rebuild differs: $(joined "${differ[@]}")"
	}
	for file in "${rpm_files[@]}" "${zip_files[@]}" "$buildinfo"; do
		job_of "$file" job
		derived+=" $(made_of "$job" | tr '\n' ' ')"
	done
	for file in "${sig[@]}"; do
		job_of "$file" job && want+=("$job")
	done
	want+=("${have[@]}")
	while read -r job; do
		if [ "$job" = source ]; then
			continue
		elif after_signing "$job"; then
			late+=("$job")
		else
			early+=("$job")
		fi
	done < <([ ${#want[@]} = 0 ] || needed "${want[@]}")
	if [ ${#early[@]} -gt 0 ]; then
		run_build "$work/rebuilt" "${early[@]}"
		compare "${early[@]}"
	fi
	if [ ${#late[@]} -gt 0 ]; then
		run_build "$work/rebuilt" "${late[@]}"
		compare "${late[@]}"
	fi
}

# 6. check_rebuilt: each signature of the download against the rebuilt file it signs; checked and failed filled.
check_rebuilt() {
	local signature file
	while read -r signature file; do
		[ -n "${sig[$signature]+set}" ] || continue
		if [ ! -e "$work/rebuilt/$file" ]; then
			others+=("$(esc "$signature"): not checked: $file is not rebuilt")
		elif signed "the rebuilt $file" "$work/download/$signature" "$work/rebuilt/$file"; then
			echo "$signature: good signature by $fpr, of the rebuilt $file"
			checked+=("${signature##*/}")
		else
			failed+=("$signature: refused, $why")
			echo "${failed[-1]}"
		fi
	done < <(signatures)
}

# verdict: refuses what differs or failed, this machine's buildinfo shown beside the release's; else removes the
# work (unless it is kept) and says, on the last line, what holds.
verdict() {
	local covered are list
	[ ${#others[@]} = 0 ] || printf '%s\n' "${others[@]}"
	if [ ${#differ[@]} -gt 0 ]; then
		# This machine's packages beside the release's, to tell why.
		if [ -n "$record" ]; then
			record=''
			run_build "$work/here" buildinfo
			echo "The release's buildinfo (<) and this machine's (>):"
			diff -- "$work/download/$buildinfo" "$work/here/$buildinfo" | cat -v
		fi
		keep=1
		refuse "the rebuild differs: $(joined "${differ[@]}")"
	fi
	[ ${#failed[@]} = 0 ] || refuse "$(printf '%s; ' "${failed[@]}" | sed 's/; $//')"
	# What is made of the download's own files alone is no check of the release.
	[ $((${#same[@]} + ${#checked[@]})) -gt 0 ] || refuse "$(esc "$dir"): nothing in it could be checked against $name," \
		"the release of the clone's tag $tag${others[0]:+ (${#others[@]} files not checked, above)}. Check out the tag of" \
		"the release downloaded, or add the files they need"
	gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
	[ -n "$keep" ] || rm -rf -- "$work"
	# An unsigned SHA256SUMS is rebuilt with the download's buildinfo: it covers nothing.
	covered="$buildinfo is not in the folder"
	[ -z "$record" ] || covered="$buildinfo is not checked"
	[[ -z $record || " ${checked[*]} " != *" SHA256SUMS.asc "* ]] || covered="$buildinfo is covered by SHA256SUMS"
	are='are good signatures'
	[ ${#checked[@]} != 1 ] || are='is a good signature'
	list=$(joined "${checked[@]}" | sed 's/\(.*\), /\1 and /')
	list=${list:-no signature of the folder is checked}${list:+ $are by $fpr of the rebuilt files}
	# The download's SHA256SUMS, whose signature held, where it could not be rebuilt.
	if [ "$bound" -gt 0 ] && [[ " ${checked[*]} " != *" SHA256SUMS.asc "* ]]; then
		list+=", but the download's SHA256SUMS, signed by $fpr, lists $bound of its files with their sums"
	fi
	echo "verify: $name holds: the tag $tag is signed by $fpr; its commit rebuilds ${#same[@]} files identical to the" \
		"download's, and ${#same_derived[@]} more made with the download's checked RPMs, zip and buildinfo; $list;" \
		"$covered; ${#others[@]} other files of the folder are not checked"
}

# main DIR KEY-FILE: the steps, in order, on the state below, which each step's contract names.
main() {
	local tool key
	[ $# = 2 ] || refuse "usage: packaging/verify.sh DIR KEY-FILE, with the maintainers' key (docs/checking.md). To" \
		"check only that files arrived whole, not who made them: sha256sum -c SHA256SUMS"
	absolute "$1" dir
	absolute "$2" key
	clone=$(cd -- "$(dirname -- "$0")/.." && pwd -P && echo .) || refuse "cannot find the clone of $(esc "$0")"
	clone=${clone%$'\n.'}
	for tool in gpg:gpg gpgv:gpgv git:git cmake:cmake cmp:diffutils timeout:coreutils dpkg-parsechangelog:dpkg-dev; do
		[ -x "$(command -v "${tool%:*}")" ] || refuse "${tool%:*} is needed (Debian package ${tool#*:})"
	done
	make_work
	echo "verify: $(esc "$dir"), from the clone $(esc "$clone"), working in $work"
	check_key "$key"
	check_clone
	walk
	check_download
	rebuild
	check_rebuilt
	verdict
}

set +e +o pipefail -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
unset CDPATH TMOUT FUNCNEST
umask 077
# The state the steps share: none of it is taken from the caller's environment.
work='' keep='' limit=$((64 << 20)) dir='' clone='' real='' fpr='' why='' version='' name='' buildinfo='' tag='' head=''
epoch='' record='' rpm_macro_path='' derived='' bound=0 key_ids='' git_command=() rpm_files=() zip_files=() made=()
others=() same=() same_derived=() differ=() checked=() failed=()
declare -A have=() sig=() rpm_source=() compared=() programs=() bound_files=()
building=''
for signal in TERM INT HUP PIPE; do
	# shellcheck disable=SC2064 # the signal's name is fixed here, at the trap's making
	trap "interrupted $signal" "$signal"
done
main "$@"
