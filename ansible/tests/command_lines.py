#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Compares the modules' reading of pelmora's command line with pelmora-show's preview
of the same command lines on a sample image, for fixed and for random command lines.

    command_lines.py COLLECTIONS_PATH BUILD_DIR

pelmora-show only reads the image, so this needs neither root nor a sandbox. Prints
each command line read differently and exits 1 when there is one.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

PARM_LENGTH = 80          # of the sample image's EMBRL entry
FILE_NAME_OFFSET = 42     # a file name of L characters needs a parm string of L + 42
SAMPLE = dict(code=2, identity=b'Windows 98 SE', file_name=b'')
PELMORA_WORDS = (b'-h', b'--help', b'-?', b'/?', b'-V', b'--version')

FIXED = [
    b'3', b'3/noreboot', b'3 /ims=x', b'3 /x', b'3/Next', b'3 Linux', b'3x', b' 3', b'\t3', b'3\t/noreboot',
    b'0', b'256', b'257', b'-1', b'-3', b'+4', b'2000', b'4294967295', b'4294967296', b'-4294967295',
    b'-4294967296', b'99999999999999999999999', b'18446744073709551617', b'-42949672950',
    b'Main system /noreboot', b'3 /noreboot /ims=a.b', b'3 /ims=a.b /noreboot', b'3 /run=tool.exe /noreboot',
    b'/ims=x /run=y', b'/noreboot /ims=x /run=y', b'3 /NoReboot', b'A /noreboot B /NOREBOOT',
    b'Linux/norebooting', b'3 /ims=', b'3 /ims=.cfg', b'3 /ims=a b.c d', b'x/ims=a/IMS=b.c', b'x/IMS=a/ims=b',
    b'x/RUN=a/run=b', b'abcdefghijklmnopqrstuvwxyz', b'/next', b'/NEXTBOOT', b'/Nextfoo', b'/nexus',
    b'/shut', b'/Shutdown', b'/none', b'/NONE of these', b'', b' ', b'/', b'Caf\xc3\xa9 "1" \\',
    b'x/run=' + b'r' * 38, b'x/run=' + b'r' * 39, b'x/ims=' + b'i' * 70 + b'.c',
]
TOKENS = [
    b'3', b'7', b'0', b'2000', b'256', b'-1', b'+4', b'4294967296', b' ', b'  ', b'\t', b'/', b'noreboot',
    b'/noreboot', b'/NOREBOOT', b'/NoReboot', b'/ims=', b'/IMS=', b'/Ims=', b'/run=', b'/RUN=', b'/next',
    b'/Next', b'/NEXTx', b'/shutdown', b'/none', b'/nex', b'Linux', b'a.b', b'.', b'x', b'\xc3\xa9', b'\\',
    b'"', b'=', b'abcdefghijklmnopqrstuvwxyz',
]


def random_lines(rng, count):
    return [b''.join(rng.choice(TOKENS) for dummy in range(rng.randint(1, 8))) for dummy in range(count)]


def expected(pelmora, line):
    reading = pelmora.read_command_line(line)
    if reading['conflict']:
        return dict(exit_code=1)
    if reading['file_name'] and PARM_LENGTH < len(reading['file_name']) + FILE_NAME_OFFSET:
        return dict(exit_code=4)
    stored = dict(exit_code=0, restart=not reading['noreboot'], code=reading['code'],
                  file_name=reading['file_name'], identity=SAMPLE['identity'])
    if not reading['number'] and reading['code'] == pelmora.IDENTITY_CODE:
        stored['identity'] = reading['identity']
    return stored


def previewed(show, work, line):
    process = subprocess.Popen([show, b'--json', b'--', line], cwd=work, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    data = json.loads(process.communicate()[0])
    preview = data['preview']
    if preview['exit_code'] != 0:
        return dict(exit_code=preview['exit_code'])
    fields = preview['fields']

    def after(key):
        value = fields[key]['new'] if key in fields else data[key]
        return value.encode('latin-1') if isinstance(value, str) else value
    return dict(exit_code=0, restart=preview['restart'], code=after('code'), file_name=after('file_name'),
                identity=after('identity'))


def main():
    collections, build = sys.argv[1:3]
    sys.path.insert(0, collections)
    from ansible_collections.pelmora.boot.plugins.module_utils import pelmora
    lines = [line for line in FIXED + random_lines(random.Random(1), 600)
             if line not in PELMORA_WORDS and not line.startswith(b'--')]
    work = tempfile.mkdtemp()
    try:
        subprocess.check_call([os.path.join(build, 'demo', 'pelmora-sample-disk'), 'write',
                               os.path.join(work, 'disk.img')])
        with open(os.path.join(work, 'drvmap.inf'), 'w') as drive_map:
            drive_map.write('80=disk.img\n')
        show = os.fsencode(os.path.join(build, 'pelmora-show'))
        wrong = [(line, expected(pelmora, line), previewed(show, work, line)) for line in lines]
        wrong = [case for case in wrong if case[1] != case[2]]
    finally:
        shutil.rmtree(work)
    for line, model, show in wrong:
        print('%r: the modules read %r, pelmora-show previews %r' % (line, model, show))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
