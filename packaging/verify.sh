#!/bin/bash -p
# Checks files of a square-sum-windows release downloaded into DIR (one .deb, or all) against the clone this script
# runs from and the maintainers' key, which it trusts.  Of the download it reads bytes within bounds, and it hands
# the RPMs to rpmkeys, rpm's own parser, for their signatures; nothing else of the download is parsed or run:
#   1. check_key: KEY-FILE must hold one OpenPGP key, a public one, in 64 KiB;
#   2. check_clone: the clone's tracked files must be HEAD's (none flagged for git not to look at), HEAD the commit
#      of the tag vVERSION, of at most 64 KiB, signed by the key;
#   3. walk: DIR is walked, no link followed, within 30 s, 8 folders and 10000 entries: a release file (the release
#      table of packaging/release.sh names them) must be a regular file of at most 64 MiB (a signature and the
#      buildinfo 64 KiB, all 256 MiB), and only its copy is read; any other entry is named, escaped, as not checked;
#   4. check_download: each signature file must be a good signature by the key of the file it signs, if DIR holds
#      it, and each RPM signed by the key (rpmkeys, under %_pkgverify_level all): what cannot hold is refused
#      before the rebuild;
#   5. rebuild: the jobs that make those files are run again on the tagged commit alone, fetched into a new
#      repository, in a cleared environment (packaging/release.sh build), the source release first; each file
#      must equal its rebuild byte for byte, an RPM but for its signature header.  The buildinfo (the build's
#      record) is taken as it is, and each signed RPM that holds: the jobs made of them run after, and a file made
#      of one that DIR lacks is not checked;
#   6. check_rebuilt: each signature must be a good signature by the key of the rebuilt file; InRelease the
#      rebuilt Release clear-signed, nothing else.
# Good: gpgv exits 0 and its status channel (a descriptor only gpgv writes) shows one signature, GOODSIG, and a
# VALIDSIG by the key with a hash stronger than SHA-1.  git runs with an environment and a configuration of
# verify's own (but the first call, which sees whether git reads the clone as the caller's git would: another
# user's clone is refused), no replace objects, the clone's folder as its work tree; gpg and gpgv for 5 s at most,
# in 512 MiB, writing 1 MiB.  On a difference the work is kept and the release's buildinfo shown beside this
# machine's.  The last line says what holds and what was not checked, or why.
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
# signed WHAT SIGNATURE FILE: a good signature by the key of FILE, WHAT naming it: detached, or for InRelease FILE
# clear-signed, nothing before or after.  Else false, and why says why.
signed() {
	if [ "${2##*/}" != InRelease ]; then
		good "$1" "$2" "$3"
		return
	fi
	good "$1" --output "$work/InRelease.text" "$2" || return
	why="the text it signs is not $1"
	cmp -s "$work/InRelease.text" "$3" || return
	why="not a clear-signed message of $1 alone"
	{
		echo '-----BEGIN PGP SIGNED MESSAGE-----'
		sed -n '2{/^Hash: SHA\(224\|256\|384\|512\)$/p}' "$2"
		echo
		cat "$3"
		sed -n '/^-----BEGIN PGP SIGNATURE-----$/,/^-----END PGP SIGNATURE-----$/{p;/^-----END/q}' "$2"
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
# buildinfo's name), tag and head set.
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
}

# copy FILE SIZE: DIR's FILE, of SIZE bytes, copied into work/download.  cp -P follows no link; it copies from the
# file's folder, entered by a path that must still be DIR's, and gives up on a file replaced while it copies.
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
	local entry type size file job total=0 versioned=0 signature signed
	while read -r signature signed; do
		signs[$signature]=$signed
	done < <(signatures)
	real=$(cd -P -- "$dir" && pwd -P && echo .) || refuse "$(esc "$dir"): verify cannot enter it"
	real=${real%$'\n.'}
	timeout 30 find -P "$dir/" -mindepth 1 -maxdepth 8 -printf '%y %s %P\0' 2>/dev/null | head -z -n 10001 >"$work/entries"
	[ "${PIPESTATUS[0]}" != 124 ] || refuse "$(esc "$dir"): refused, find did not walk it within 30 s"
	[ "$(tr -cd '\0' <"$work/entries" | wc -c)" -le 10000 ] || refuse "$(esc "$dir"): refused, it holds more than 10000 entries"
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
			[[ $file != square-sum-windows[-_]"$version"* ]] || versioned=1
			;;
		?:) others+=("$(esc "$file"): not checked: not a regular file") ;;
		*) refuse "$(esc "$file"): refused, not a regular file" ;;
		esac
	done <"$work/entries"
	[ $versioned = 1 ] || refuse "$(esc "$dir") holds no file of $name, the release of the clone's tag $tag." \
		"Check out the tag of the release downloaded"
}

# rpm_keys ARGUMENT...: rpmkeys with a database of verify's own and no macro of the caller's.
rpm_keys() { run 30 env -i PATH="$PATH" HOME="$work/home" rpmkeys --dbpath "$work/rpm" "$@"; }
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
# 4. check_download: the signatures of the download's own files, and the RPMs' (rpm_files); what is made of an
# RPM or the buildinfo that DIR lacks set apart; record set to the download's buildinfo, if DIR holds it.
check_download() {
	local signature file job
	for signature in "${!sig[@]}"; do
		[ "$(wc -c <"$work/download/$signature")" -le 65536 ] || refuse "$signature: refused, more than 64 KiB"
	done
	while read -r signature file; do
		if [ -z "${sig[$signature]+set}" ] || [ -z "${have[$file]+set}" ]; then
			continue
		fi
		signed "the download's $file" "$work/download/$signature" "$work/download/$file" || refuse "$signature: refused, $why"
	done < <(signatures)
	mapfile -t rpm_files < <(rpmsigned)
	for file in "${rpm_files[@]}"; do
		[ -n "${have[$file]+set}" ] || continue
		if [ ! -d "$work/rpm" ]; then
			mkdir "$work/rpm" || refuse "cannot make $work/rpm"
			rpm_keys --import "$work/key.asc" || refuse "rpmkeys cannot import the key (Debian package rpm)"
		fi
		rpm_keys --define '_pkgverify_level all' --checksig -- "$work/download/$file" >/dev/null 2>&1 ||
			refuse "$file: refused, not an RPM signed by $fpr whose digests hold (rpmkeys --checksig)"
	done
	for file in "${rpm_files[@]}"; do
		if [ -z "${have[$file]+set}" ]; then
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
	[ -z "$record" ] || [ "$(wc -c <"$record")" -le 65536 ] || refuse "$buildinfo: refused, more than 64 KiB"
}

# run_build OUT JOB...: those jobs of the commit head, in OUT, with the download's buildinfo (record).
run_build() {
	env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" bash -p "$clone/packaging/release.sh" build \
		git="$work/repo" commit="$head" work="$work/build" out="$1" epoch="$epoch" signer="$fpr" buildinfo="$record" \
		"${@:2}" >>"$work/rebuild.log" 2>&1 || {
		keep=1
		refuse "the rebuild failed: its log is $work/rebuild.log"
	}
}
# header_end RPM: the offset in RPM of its header: after the lead (96 bytes) and the signature header (16 bytes,
# 16 an entry, the data, padded to 8).
header_end() {
	local entries size
	read -r entries size < <(od -An -tu4 --endian=big -j 104 -N 8 -- "$1")
	echo $(((96 + 16 + 16 * entries + size + 7) / 8 * 8))
}
# compare JOB...: DIR's files of JOB..., against their rebuilds; same and differ filled.
compare() {
	local file rebuilt download
	while IFS= read -r -d '' file; do
		[[ " $* " == *" ${have[$file]} "* && $file != "$buildinfo" ]] || continue
		rebuilt=$work/rebuilt/$file download=$work/download/$file
		if [ ! -e "$rebuilt" ]; then
			others+=("$(esc "$file"): not checked: the release does not hold it")
		elif cmp -s -- "$rebuilt" "$download"; then
			echo "$(esc "$file"): rebuilt, identical"
			same+=("$file")
		elif [[ " ${rpm_files[*]} " == *" $file "* ]] && cmp -s -n 96 -- "$rebuilt" "$download" &&
			cmp -s -i "$(header_end "$rebuilt"):$(header_end "$download")" -- "$rebuilt" "$download"; then
			echo "$file: rebuilt, identical but for the signature, which holds"
			same+=("$file")
			# The jobs made of the RPM, and FILE.sha256, take the signed RPM.
			cp -- "$download" "$rebuilt" || refuse "cannot copy $file"
			(cd "$work/rebuilt" && sha256sum -- "$file") >"$rebuilt.sha256" || refuse "cannot copy $file"
		else
			differ+=("$file")
			echo "$(esc "$file"): DIFFERS from its rebuild, $rebuilt. See how: diffoscope $(esc "$dir/$file") $rebuilt" \
				"(diffoscope hands what it unpacks to many programs: the downloaded copy is untrusted, so run it as an" \
				"unprivileged user or in a throwaway container)"
		fi
	done < <([ ${#have[@]} = 0 ] || printf '%s\0' "${!have[@]}" | sort -z)
}
# 5. rebuild: the source release, then the jobs that make the download's files and those they are made of, the
# jobs made of the signed RPMs last; each compared as it is built.
rebuild() {
	local want=() job file early=() late=()
	local taken="cannot take commit $head from the clone"
	"${git_command[@]}" init --quiet --bare --template= "$work/repo" || refuse "$taken"
	"${git_command[@]}" -C "$work/repo" fetch --quiet --depth 1 --no-tags -- "$clone" "refs/tags/$tag:refs/tags/$tag" ||
		refuse "$taken"
	"${git_command[@]}" -C "$work/repo" show "$head:packaging/debian/changelog" >"$work/changelog" || refuse "$taken"
	epoch=$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp) || refuse "$taken"
	echo "verify: building the jobs of $tag that make the download's files, at $epoch (log: $work/rebuild.log)"
	run_build "$work/rebuilt" source
	compare source
	[ ${#differ[@]} = 0 ] || {
		keep=1
		refuse "the rebuild differs: $(joined "${differ[@]}")"
	}
	for file in "${sig[@]}"; do
		job_of "$file" job && want+=("$job")
	done
	want+=("${have[@]}")
	while read -r job; do
		if [ "$job" = source ]; then
			continue
		elif after_rpmsign "$job"; then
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
	gpgconf --homedir "$work/gnupg" --remove-socketdir 2>/dev/null
	[ -n "$keep" ] || rm -rf -- "$work"
	# An unsigned SHA256SUMS is rebuilt with the download's buildinfo: it covers nothing.
	covered="$buildinfo is not in the folder"
	[ -z "$record" ] || covered="$buildinfo is not checked"
	[[ -z $record || " ${checked[*]} " != *" SHA256SUMS.asc "* ]] || covered="$buildinfo is covered by SHA256SUMS"
	are='are good signatures'
	[ ${#checked[@]} != 1 ] || are='is a good signature'
	list=$(joined "${checked[@]}" | sed 's/\(.*\), /\1 and /')
	list=${list:-no signature of the folder}${list:+ $are by $fpr of the rebuilt files}
	echo "verify: $name holds: the tag $tag is signed by $fpr; its commit rebuilds ${#same[@]} files identical to the" \
		"download's; ${list/%folder/folder is checked}; $covered; ${#others[@]} other files of the folder are not checked"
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
epoch='' record='' git_command=() rpm_files=() made=() others=() same=() differ=() checked=() failed=()
declare -A have=() sig=()
main "$@"
