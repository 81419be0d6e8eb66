"""Writes the distribution metadata of the x2f package (x2f-<version>.dist-info) for an install
made without pip, so that pip and importlib.metadata see it and `pip uninstall x2f` removes it.
Name, summary and requirements come from pyproject.toml, as pip's own install takes them.

Usage: python dist_info.py <pyproject.toml> <version> <site dir> <installer> <package file>...
"""

import sys
import tomllib
from pathlib import Path


def metadata(project, version):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {dep}" for dep in project.get("dependencies", [])]
    return "\n".join(lines) + "\n"


def main(pyproject, version, site, installer, *files):
    project = tomllib.loads(Path(pyproject).read_text())["project"]
    name = project["name"]
    info = Path(site) / f"{name}-{version}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    contents = {"METADATA": metadata(project, version), "INSTALLER": installer + "\n",
                "top_level.txt": name + "\n"}
    for file, text in contents.items():
        (info / file).write_text(text)
    # Paths relative to the site folder; pip reads no hashes when it uninstalls.
    record = [f"{name}/{Path(f).name}" for f in files]
    record += [f"{info.name}/{file}" for file in [*contents, "RECORD"]]
    (info / "RECORD").write_text("".join(f"{path},,\n" for path in record))


if __name__ == "__main__":
    main(*sys.argv[1:])
