#!/usr/bin/env python3
"""Writes the Chinese texts of financetools.wxs into the package wixl made from it.

wixl (msitools 0.101) writes the package's string pool without a code page and drops every text
outside ASCII. This gives the package the Simplified Chinese code page (936) and then sets, with
msibuild, each text of the sources that is not ASCII: the product name, folder, shortcut and file
names, shortcut descriptions, the message refusing a downgrade. A folder, shortcut or file name
gets an 8.3 short name beside it, as Windows Installer wants for names that are not one.

    msi-texts.py PACKAGE.msi SOURCE.wxs...
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = "{http://schemas.microsoft.com/wix/2006/wi}"


def ascii_only(text):
    return all(ord(c) < 128 for c in text)


def sql_text(text):
    if "'" in text:
        sys.exit(f"msi-texts: a text with a quote cannot be set: {text}")
    return "'" + text + "'"


def short_name(element_id, extension=""):
    stem = "".join(c for c in element_id.upper() if c.isalnum())[:6] or "NAME"
    return f"{stem}~1{extension}"


def file_name(file):
    """A File element's name: its Name, else the last part of its Source (variables left as they are)."""
    name = file.get("Name")
    if name:
        return name
    return file.get("Source", "").replace("\\", "/").rsplit("/", 1)[-1]


def updates(root):
    for product in root.iter(NS + "Product"):
        name = product.get("Name", "")
        if not ascii_only(name):
            yield f"UPDATE `Property` SET `Value`={sql_text(name)} WHERE `Property`='ProductName'"
    for upgrade in root.iter(NS + "MajorUpgrade"):
        message = upgrade.get("DowngradeErrorMessage", "")
        if message and not ascii_only(message):
            yield (f"UPDATE `LaunchCondition` SET `Description`={sql_text(message)} "
                   "WHERE `Condition`='NOT WIX_DOWNGRADE_DETECTED'")
    for directory in root.iter(NS + "Directory"):
        name = directory.get("Name", "")
        if not ascii_only(name):
            value = f"{short_name(directory.get('Id'))}|{name}"
            yield f"UPDATE `Directory` SET `DefaultDir`={sql_text(value)} WHERE `Directory`='{directory.get('Id')}'"
    for shortcut in root.iter(NS + "Shortcut"):
        key = shortcut.get("Id")
        name = shortcut.get("Name", "")
        if not ascii_only(name):
            value = f"{short_name(key)}|{name}"
            yield f"UPDATE `Shortcut` SET `Name`={sql_text(value)} WHERE `Shortcut`='{key}'"
        description = shortcut.get("Description", "")
        if description and not ascii_only(description):
            yield f"UPDATE `Shortcut` SET `Description`={sql_text(description)} WHERE `Shortcut`='{key}'"
    for file in root.iter(NS + "File"):
        key = file.get("Id")
        name = file_name(file)
        if not ascii_only(name):
            extension = os.path.splitext(name)[1]
            short_ext = extension.upper()[:4] if ascii_only(extension) else ""
            value = f"{short_name(key[-6:])}{short_ext}|{name}"
            yield f"UPDATE `File` SET `FileName`={sql_text(value)} WHERE `File`='{key}'"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    package, sources = sys.argv[1], sys.argv[2:]
    statements = [u for source in sources for u in updates(ET.parse(source).getroot())]
    with tempfile.TemporaryDirectory() as work:
        # An .idt file of the table _ForceCodepage sets the package's code page.
        idt = os.path.join(work, "_ForceCodepage.idt")
        with open(idt, "w", newline="") as f:
            f.write("\r\n\r\n936\t_ForceCodepage\r\n")
        subprocess.run(["msibuild", package, "-i", idt], check=True)
    for statement in statements:
        subprocess.run(["msibuild", package, "-q", statement], check=True)
    print(f"msi-texts: {len(statements)} Chinese texts written into {package}")


if __name__ == "__main__":
    main()
