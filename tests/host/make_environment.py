"""Makes the virtual environment the environment tests use, offline.

    python3 make_environment.py <folder>

<folder>/venv: made by this python's venv without pip; a tiny package built
here as a wheel (qm_wheel_pkg) installed into it by the pip wheel that the
system's venv ships (unpacked as pip would, for a Python newer than that pip), and an editable install (a .pth file naming
<folder>/source, where qm_editable_pkg lies, and a line the site module runs).
"""
import base64
import glob
import hashlib
import os
import subprocess
import sys
import zipfile

folder = os.path.abspath(sys.argv[1])
venv = os.path.join(folder, 'venv')
subprocess.run([sys.executable, '-m', 'venv', '--without-pip', venv], check=True)
python = os.path.join(venv, 'bin', 'python')

# A wheel is a zip of the package and its .dist-info, listed in RECORD.
files = {
    'qm_wheel_pkg/__init__.py': b'VALUE = "from the wheel"\n',
    'qm_wheel_pkg-1.0.dist-info/METADATA': b'Metadata-Version: 2.1\nName: qm-wheel-pkg\nVersion: 1.0\n',
    'qm_wheel_pkg-1.0.dist-info/WHEEL':
        b'Wheel-Version: 1.0\nGenerator: make_environment\nRoot-Is-Purelib: true\nTag: py3-none-any\n',
}
record = []
for name, data in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b'=').decode()
    record.append('%s,sha256=%s,%d' % (name, digest, len(data)))
record.append('qm_wheel_pkg-1.0.dist-info/RECORD,,')
files['qm_wheel_pkg-1.0.dist-info/RECORD'] = ('\n'.join(record) + '\n').encode()
wheel = os.path.join(folder, 'qm_wheel_pkg-1.0-py3-none-any.whl')
with zipfile.ZipFile(wheel, 'w') as archive:
    for name, data in files.items():
        archive.writestr(name, data)
site_packages = subprocess.run([python, '-c', 'import sysconfig; print(sysconfig.get_path("purelib"))'],
                               check=True, capture_output=True, text=True).stdout.strip()
pip = sorted(glob.glob('/usr/share/python-wheels/pip-*.whl'))
if sys.version_info < (3, 12):
    if not pip:
        sys.exit('no pip wheel in /usr/share/python-wheels (python3.11-venv installs one)')
    subprocess.run([python, os.path.join(pip[-1], 'pip'), 'install', '--no-index', '--no-deps',
                    '--disable-pip-version-check', '--no-cache-dir', '--quiet', wheel], check=True)
else:
    # The system's pip is too old for this Python; a pure wheel is installed
    # by unpacking it into the environment's purelib, as pip would.
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(site_packages)

source = os.path.join(folder, 'source', 'qm_editable_pkg')
os.makedirs(source, exist_ok=True)
with open(os.path.join(source, '__init__.py'), 'w') as f:
    f.write('VALUE = "from the editable install"\n')
with open(os.path.join(site_packages, '__editable__.qm_editable_pkg-1.0.pth'), 'w') as f:
    f.write(os.path.join(folder, 'source') + '\n')
    f.write('import sys; sys.qm_pth_lines = getattr(sys, "qm_pth_lines", 0) + 1\n')
