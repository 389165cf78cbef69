#!/usr/bin/env python3
"""Checks a release's manifests for the Windows package managers against
its .zip: winget's three (version, installer, defaultLocale) in DIST/winget/,
each holding every field that winget's manifest schema 1.6.0 requires of
it, and Scoop's DIST/scoop/square-sum-windows.json, alone in its folder
and named as the app (Scoop names an app installed from an address after
the file), holding the fields a Scoop bucket's manifest needs to install,
update and find later versions.  In both, the address is URL, the SHA-256
the zip's, the version the zip's, and the program's path one the zip
holds.  Needs PyYAML (Debian package python3-yaml).

usage: check-manifests.py DIST ZIP URL     (ZIP: the zip's name in DIST)
"""
import glob
import hashlib
import json
import os
import re
import sys
import zipfile

import yaml


def read_yaml(path):
    """The manifest at PATH, read by PyYAML's safe loader."""
    return yaml.safe_load(open(path, encoding="utf-8"))


def need(manifest, name, fields):
    """FAILED lines for each of FIELDS that MANIFEST lacks or leaves empty."""
    return [f"FAILED: {name} has no {field}" for field in fields if not manifest.get(field)]


def main():
    dist, zip_name, url = sys.argv[1:4]
    data = open(f"{dist}/{zip_name}", "rb").read()
    sha256 = hashlib.sha256(data).hexdigest()
    version = re.match(r"^square-sum-windows-(\d+\.\d+\.\d+)-win64\.zip$", zip_name)[1]
    members = zipfile.ZipFile(f"{dist}/{zip_name}").namelist()
    failed = []

    found = sorted(glob.glob(f"{dist}/winget/*.yaml"))
    kinds = {}
    for path in found:
        manifest = read_yaml(path)
        kinds[manifest.get("ManifestType")] = (path, manifest)
    if sorted(kinds) != ["defaultLocale", "installer", "version"] or len(found) != 3:
        failed.append(f"FAILED: winget/ holds {found}, not one manifest of each type")
    common = ["PackageIdentifier", "PackageVersion", "ManifestType", "ManifestVersion"]
    for kind, (path, manifest) in kinds.items():
        if not all(isinstance(value, (str, list)) for value in manifest.values()):
            failed.append(f"FAILED: {path}: a value YAML reads as neither a string nor a list")
        name = path[len(dist) + 1:]
        failed += need(manifest, name, common)
        if manifest.get("PackageVersion") != version or manifest.get("ManifestVersion") != "1.6.0":
            failed.append(f"FAILED: {name}: version {manifest.get('PackageVersion')}, schema {manifest.get('ManifestVersion')}")
        if not path.endswith(f"/{manifest.get('PackageIdentifier')}" + {"version": ".yaml", "installer": ".installer.yaml",
                                                                        "defaultLocale": ".locale.en-US.yaml"}[kind]):
            failed.append(f"FAILED: {name} is not named after its PackageIdentifier")
    if "version" in kinds:
        failed += need(kinds["version"][1], "the version manifest", ["DefaultLocale"])
    if "defaultLocale" in kinds:
        locale = kinds["defaultLocale"][1]
        failed += need(locale, "the locale manifest", ["PackageLocale", "Publisher", "PackageName", "License",
                                                        "ShortDescription", "Description", "Moniker"])
        if locale.get("License") != "MIT":
            failed.append("FAILED: the locale manifest's License is not MIT")
    if "installer" in kinds:
        installer = kinds["installer"][1]
        failed += need(installer, "the installer manifest", ["InstallerType", "NestedInstallerType",
                                                             "NestedInstallerFiles", "Installers"])
        if (installer.get("InstallerType"), installer.get("NestedInstallerType")) != ("zip", "portable"):
            failed.append("FAILED: the installer is not a zip holding a portable program")
        for nested in installer.get("NestedInstallerFiles", []):
            if nested.get("RelativeFilePath", "").replace("\\", "/") not in members:
                failed.append(f"FAILED: the zip holds no {nested.get('RelativeFilePath')}")
            if nested.get("PortableCommandAlias") != "square-sum-windows":
                failed.append("FAILED: the program's command is not square-sum-windows")
        for one in installer.get("Installers", []):
            failed += need(one, "an installer", ["Architecture", "InstallerUrl", "InstallerSha256"])
            if (one.get("Architecture"), one.get("InstallerUrl"), one.get("InstallerSha256")) != ("x64", url, sha256.upper()):
                failed.append(f"FAILED: the installer is {one}, not x64 at {url} with SHA-256 {sha256.upper()}")
    scoops = sorted(os.listdir(f"{dist}/scoop")) if os.path.isdir(f"{dist}/scoop") else []
    if scoops != ["square-sum-windows.json"]:
        failed.append(f"FAILED: scoop/ holds {scoops}, not square-sum-windows.json alone")
    else:
        scoop = json.load(open(f"{dist}/scoop/square-sum-windows.json", encoding="utf-8"))
        failed += need(scoop, "the Scoop manifest", ["version", "description", "homepage", "license", "url", "hash",
                                                    "extract_dir", "bin", "checkver", "autoupdate"])
        folder = scoop.get("extract_dir", "")
        if (scoop.get("version"), scoop.get("url"), scoop.get("hash"), scoop.get("license")) != (version, url, sha256, "MIT"):
            failed.append("FAILED: the Scoop manifest's version, url, hash or license is not the zip's")
        if f"{folder}/{scoop.get('bin')}" not in members:
            failed.append(f"FAILED: the zip holds no {folder}/{scoop.get('bin')}")
        later = scoop.get("autoupdate", {})
        if later.get("url", "").replace("$version", version) != url or \
                later.get("extract_dir", "").replace("$version", version) != folder:
            failed.append("FAILED: the Scoop manifest's autoupdate does not make this release's address and folder")
        regex = scoop.get("checkver", {}).get("regex", "")
        if not re.search(regex, zip_name) or re.search(regex, zip_name)[1] != version:
            failed.append("FAILED: the Scoop manifest's checkver does not find this release's version in its name")
    print("\n".join(failed) or f"the winget and Scoop manifests hold their fields and name {zip_name}, {sha256}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
